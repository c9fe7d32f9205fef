/*
 * Works on a copy of the project state and points its sources at files that exist now. The first
 * pass settles sources with a rendition through locateRenditionPair, whose failure ends the call,
 * and tries the others at their recorded places through restoreProjectSample, listing those that
 * fail as missing. The second pass decodes chosen files whose length fits a missing source and
 * strikes off what matches. A budget flag set in either pass picks the exception thrown if
 * anything is still missing.
 */
#include "decoding/ProjectSampleRecovery.h"

#include "decoding/CheckedInput.h"
#include "decoding/ProjectSampleRestore.h"
#include "decoding/SampleImport.h"
#include "decoding/SourceBytesKey.h"
#include "kit/ProjectFile.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;

void checkCancelled(const std::function<bool()>& shouldCancel) {
  if (shouldCancel && shouldCancel())
    throw std::runtime_error("Project audio operation cancelled");
}

SourceBytesKey keyOf(const domain::SourceIdentity& identity) {
  return {identity.sha256(), identity.byteLength()};
}

std::string fullPathOf(const juce::File& file) {
  return file.getFullPathName().toStdString();
}

} // namespace

state::ProjectState recoverProjectSamples(const state::ProjectState& project, const juce::File& projectFile,
                                          const std::vector<juce::File>& chosenFiles, std::uint64_t budgetBytes,
                                          std::function<bool()> shouldCancel) {
  checkCancelled(shouldCancel);
  state::checkProjectLayout(project);
  state::requireEncodableProjectState(project);
  if (chosenFiles.size() > mostRecoveryFiles)
    throw std::length_error("Choose no more than 256 files (originals and PCM renditions) for one recovery attempt");
  state::ProjectState result = project;
  domain::Kit& kit = result.kit;

  std::map<SourceBytesKey, std::vector<juce::File>> index;
  // Hashing reads the chosen files, so it is done just when some source has a rendition; the other
  // sources never look into this index.
  bool anyRendition = false;
  for (const auto& source : kit.sources())
    anyRendition = anyRendition || source.portablePcm().has_value();
  if (anyRendition) {
    for (const auto& file : chosenFiles) {
      checkCancelled(shouldCancel);
      try {
        // Files with equal bytes share a key and stay in the order chosen. One that fails with a
        // runtime_error is left out, and a cancel swallowed that way is seen again by the next
        // checkCancelled.
        index[fileBytesKey(file, shouldCancel)].push_back(file);
      } catch (const std::runtime_error&) {
      }
    }
  }
  const auto indexed = [&](const SourceBytesKey& key) {
    const auto found = index.find(key);
    return found == index.end() ? std::vector<juce::File>{} : found->second;
  };

  std::vector<domain::SampleSource> missing;
  bool budgetFailure = false;
  // A copy, because the loop body edits the kit and must not depend on its source list staying
  // put.
  const std::vector<domain::SampleSource> sources = kit.sources();
  for (const auto& source : sources) {
    checkCancelled(shouldCancel);
    if (const auto rendition = source.portablePcm()) {
      // Candidates for the original and the PCM go into one list; locateRenditionPair verifies
      // each role itself, so a file of the other role is passed over.
      auto extra = indexed(keyOf(source.identity()));
      const auto pcmFiles = indexed(keyOf(rendition->pcmIdentity()));
      extra.insert(extra.end(), pcmFiles.begin(), pcmFiles.end());
      const auto [original, pcm] = locateRenditionPair(source, projectFile, extra, shouldCancel);
      kit.relocateSource(source, fullPathOf(original), std::nullopt);
      kit.relocatePortablePcm(
          source.id(), domain::OriginalSamplePath(fullPathOf(pcm), domain::SamplePathSyntax::native, std::nullopt));
      continue;
    }
    try {
      const auto restored = restoreProjectSample(source, projectFile, budgetBytes, shouldCancel);
      kit.relocateSource(restored.source, fullPathOf(restored.file), std::nullopt);
    } catch (const std::length_error&) {
      // length_error is a logic_error, so the runtime_error handler below would not catch it.
      missing.push_back(source);
      budgetFailure = true;
    } catch (const std::runtime_error&) {
      missing.push_back(source);
    }
  }

  for (const auto& file : chosenFiles) {
    if (missing.empty())
      break;
    checkCancelled(shouldCancel);
    std::error_code error;
    const fs::path path = fullPathOf(file);
    if (!fs::is_regular_file(path, error) || error)
      continue;
    const auto size = fs::file_size(path, error);
    if (error)
      continue;
    // With missing lengths 1000 and 2500, a file of 1800 bytes is dropped here, before the costly
    // decode.
    bool sizeMatches = false;
    for (const auto& source : missing)
      sizeMatches = sizeMatches || source.identity().byteLength() == size;
    if (!sizeMatches)
      continue;
    std::optional<ImportedSample> imported;
    try {
      imported = importSampleSource(file, budgetBytes, sampleFileCeiling, {}, shouldCancel, SampleLoadPurpose::Restore);
    } catch (const std::length_error&) {
      budgetFailure = true;
      continue;
    } catch (const std::runtime_error&) {
      continue;
    }
    // The sources in missing have no rendition, so a decode that needs retained PCM cannot stand
    // in for them.
    if (imported->provenance.requiresAuthoritativePcm)
      continue;
    // The scan goes on after a match, since several sample IDs may share the same bytes and one
    // file then settles them all.
    for (auto it = missing.begin(); it != missing.end();) {
      if (!it->identity().sameBytes(imported->source.identity())) {
        ++it;
        continue;
      }
      kit.relocateSource(domain::SampleSource(it->id(), imported->source.identity(), it->originalPath(), std::nullopt,
                                              it->annotations()),
                         fullPathOf(file), std::nullopt);
      it = missing.erase(it);
    }
  }

  if (missing.empty()) {
    state::requireEncodableProjectState(result);
    return result;
  }
  // Reached with samples still missing; a budget failure counts for more than a file not found.
  if (budgetFailure)
    throw std::length_error("Recovering this project exceeds the available sample memory budget");
  throw std::runtime_error("Could not recover " + std::to_string(missing.size()) +
                           " retained sound file(s). No matching source bytes and decoded audio were found for " +
                           missing.front().id().toString() + ". Choose the exact original files.");
}

} // namespace sorvane::prototype
