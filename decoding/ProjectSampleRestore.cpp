/*
 * Finds a project's saved samples on disk, decodes them and carries their identities back into a
 * kit. restoreProjectSamples gathers one source per sample ID, sends each through
 * restoreProjectSample and spreads the results over the pads. A source with a portable PCM takes
 * restoreThroughRendition, the others restoreFromOriginal; both try candidate places in order and
 * take a runtime_error as a reason to go on to the next. The locate functions search the same way
 * but return files, and applyRestoredSources then brings the kit up to date with the results.
 */
#include "decoding/ProjectSampleRestore.h"

#include "decoding/CheckedInput.h"
#include "decoding/FactoryKits.h"
#include "decoding/PortablePcm.h"
#include "decoding/SampleImport.h"
#include "kit/ProjectFile.h"
#include "kit/SampleLocationCandidates.h"

#include <filesystem>
#include <map>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t fileCeiling = 4294967296ull;

void checkCancelled(const std::function<bool()>& shouldCancel) {
  if (shouldCancel && shouldCancel())
    throw std::runtime_error("Project audio operation cancelled");
}

// Feeds the final error message. With no candidates it falls back to the path saved in the source,
// so the message still names a place.
std::string placesOf(const std::vector<juce::File>& candidates, const domain::SampleSource& source) {
  if (candidates.empty())
    return elideMiddle(source.originalPath().path(), 200);
  std::string places;
  for (const auto& candidate : candidates) {
    if (!places.empty())
      places += "; ";
    places += elideMiddle(candidate.getFullPathName().toStdString(), 200);
  }
  return places;
}

// The audio comes from the rendition, while the original supplies the tempo, the name and the
// file. The source must have a rendition, as it is dereferenced unchecked; restoreProjectSample
// tests for it. A missing original throws before any rendition is tried.
ImportedSample restoreThroughRendition(const domain::SampleSource& source, const juce::File& projectFile,
                                       std::uint64_t budgetBytes, const std::function<bool()>& shouldCancel) {
  const auto rendition = *source.portablePcm();
  const juce::File original = locateVerifiedOriginal(source, projectFile, {}, shouldCancel);
  const auto tempo = verifiedFileTempo(original, source.identity(), shouldCancel);
  for (const auto& candidate : state::sampleLocationCandidates(rendition.pcmPath(), projectFile)) {
    checkCancelled(shouldCancel);
    std::shared_ptr<const engine::DecodedAudio> audio;
    try {
      // A std::length_error is not a runtime_error, so one thrown here leaves the function at once
      // instead of moving on to the next place.
      audio = restorePortablePcmAudio(candidate, rendition, budgetBytes, shouldCancel);
    } catch (const std::runtime_error&) {
      continue;
    }
    return ImportedSample{
        source, std::move(audio),   original.getFileNameWithoutExtension(), original, tempo, candidate,
        {},     DecoderProvenance{}};
  }
  throw std::runtime_error(
      "The saved portable PCM rendition is missing or changed. Locate both the original and its PCM rendition.");
}

ImportedSample restoreFromOriginal(const domain::SampleSource& source, const juce::File& projectFile,
                                   std::uint64_t budgetBytes, const std::function<bool()>& shouldCancel) {
  // Holds the latest reason for the final message; this first text survives when there are no
  // candidates at all.
  std::string failure = "No supported sample location is recorded";
  bool budgetFailure = false;
  const auto candidates = state::sampleLocationCandidates(source.originalPath(), projectFile);
  for (const auto& candidate : candidates) {
    checkCancelled(shouldCancel);
    try {
      std::error_code error;
      const fs::path path(candidate.getFullPathName().toStdString());
      const auto status = fs::status(path, error);
      // A missing file may set the error code too, so not_found goes on to the plainer message
      // below. Other errors become a filesystem_error, which is a runtime_error and lands in this
      // loop's own handler.
      if (error && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("status", path, error);
      if (status.type() != fs::file_type::regular) {
        failure = "The recorded sample location is missing or is not a regular file";
        continue;
      }
      // A file of another length cannot hold the saved bytes: refused before
      // it is read, however large it is.
      if (fs::file_size(path) != source.identity().byteLength()) {
        failure = "The sample file does not match the saved source bytes";
        continue;
      }
      auto imported =
          importSampleSource(candidate, budgetBytes, fileCeiling, {}, shouldCancel, SampleLoadPurpose::Restore);
      // Equal length proves nothing about content, so the identity taken during the import is
      // compared as well.
      if (!imported.source.identity().sameBytes(source.identity())) {
        failure = "The sample file does not match the saved source bytes";
        continue;
      }
      if (imported.provenance.requiresAuthoritativePcm) {
        failure = "This decoder requires retained PCM, but the project has no saved rendition. Re-import the sound "
                  "to establish a new source";
        continue;
      }
      // The imported identity is kept, but the ID, path and annotations are the saved ones, so
      // that applyRestoredSources can find the source in the kit by its ID.
      imported.source = domain::SampleSource(source.id(), imported.source.identity(), source.originalPath(),
                                             std::nullopt, source.annotations());
      return imported;
    } catch (const std::length_error& error) {
      failure = error.what();
      // Remembered across later candidates: a place that fits the budget still wins, but if none
      // does, the caller gets a length_error.
      budgetFailure = true;
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
  }
  // A cancel thrown inside the loop may have been caught as an ordinary failure; asking again
  // reports it as a cancel before the factory sounds are tried.
  checkCancelled(shouldCancel);
  if (auto factory = restoreFactorySource(source, budgetBytes, juce::File()))
    return std::move(*factory);
  if (budgetFailure)
    throw std::length_error(failure);
  throw std::runtime_error("Could not restore sample at " + placesOf(candidates, source) + " (" +
                           source.id().toString() + "): " + elideMiddle(failure, 300));
}

} // namespace

PadSamples restoreProjectSamples(const domain::Kit& kit, const juce::File& projectFile, std::uint64_t budgetBytes,
                                 std::function<bool()> shouldCancel) {
  checkCancelled(shouldCancel);
  state::checkProjectLayout(kit);
  std::map<domain::SampleId, domain::SampleSource> distinct;
  for (const auto& pad : kit.pads())
    if (!pad.layers().empty()) {
      // The first layer alone decides a pad's sample; sources that no pad has in front are not
      // restored.
      const auto& id = pad.layers().front().sampleId();
      if (!distinct.contains(id))
        distinct.emplace(id, kit.source(id));
    }
  std::map<domain::SampleId, ImportedSample> restored;
  for (const auto& [id, source] : distinct) {
    auto sample = restoreProjectSample(source, projectFile, budgetBytes, shouldCancel);
    // Each entry of samples() counts as 4 bytes: 1,000,000 entries cost 4,000,000, and a budget of
    // 10,000,000 leaves 6,000,000 for the next source. The comparison must come before the
    // subtraction, as the unsigned budget would wrap around.
    const std::uint64_t cost = 4 * static_cast<std::uint64_t>(sample.audio->samples().size());
    if (budgetBytes < cost)
      throw std::length_error("The project exceeds the available sample memory budget");
    budgetBytes -= cost;
    restored.emplace(id, std::move(sample));
  }
  PadSamples results;
  for (std::size_t index = 0; index < kit.pads().size() && index < results.size(); ++index) {
    const auto& pad = kit.pads()[index];
    if (pad.layers().empty())
      continue;
    // Copied, not moved, because several pads may use one sample ID and each can put its own name
    // on its copy. An empty pad name keeps the name from the restore.
    ImportedSample copy = restored.at(pad.layers().front().sampleId());
    if (!pad.name().empty())
      copy.name = juce::String::fromUTF8(pad.name().c_str());
    results[index] = std::move(copy);
  }
  return results;
}

ImportedSample restoreProjectSample(const domain::SampleSource& source, const juce::File& projectFile,
                                    std::uint64_t budgetBytes, std::function<bool()> shouldCancel) {
  checkCancelled(shouldCancel);
  // A saved rendition fixes the route: if it fails, the original is not decoded in its place.
  if (source.portablePcm())
    return restoreThroughRendition(source, projectFile, budgetBytes, shouldCancel);
  return restoreFromOriginal(source, projectFile, budgetBytes, shouldCancel);
}

juce::File locateVerifiedOriginal(const domain::SampleSource& source, const juce::File& projectFile,
                                  const std::vector<juce::File>& extraFiles, std::function<bool()> shouldCancel) {
  auto candidates = state::sampleLocationCandidates(source.originalPath(), projectFile);
  candidates.insert(candidates.end(), extraFiles.begin(), extraFiles.end());
  for (const auto& candidate : candidates) {
    checkCancelled(shouldCancel);
    try {
      // Verification reports a mismatch by throwing, so reaching the return means this candidate
      // passed.
      verifyFileIdentity(candidate, source.identity(), shouldCancel);
      return candidate;
    } catch (const std::runtime_error&) {
    }
  }
  throw std::runtime_error(
      "The portable sample requires its unchanged original file. Locate the original and its PCM rendition.");
}

std::pair<juce::File, juce::File> locateRenditionPair(const domain::SampleSource& source, const juce::File& projectFile,
                                                      const std::vector<juce::File>& extraFiles,
                                                      std::function<bool()> shouldCancel) {
  const juce::File original = locateVerifiedOriginal(source, projectFile, extraFiles, shouldCancel);
  const auto rendition = source.portablePcm();
  // A source without a rendition ends in the same exception as one whose rendition cannot be
  // found.
  if (rendition) {
    auto candidates = state::sampleLocationCandidates(rendition->pcmPath(), projectFile);
    candidates.insert(candidates.end(), extraFiles.begin(), extraFiles.end());
    for (const auto& candidate : candidates) {
      checkCancelled(shouldCancel);
      try {
        verifyPortablePcm(candidate, *rendition, shouldCancel);
        return {original, candidate};
      } catch (const std::runtime_error&) {
      }
    }
  }
  throw std::runtime_error("The saved portable PCM rendition is missing or changed. Locate the original and its PCM "
                           "rendition; re-decoding cannot repair this identity.");
}

bool applyRestoredSources(domain::Kit& kit, const PadSamples& results) {
  bool changed = false;
  for (const auto& result : results) {
    if (!result)
      continue;
    const auto current = kit.source(result->source.id());
    // Restoring accepts a file by sameBytes, while this is the full comparison, so an unchanged
    // source is skipped and does not count as a change.
    if (current.identity() == result->source.identity())
      continue;
    kit.refreshSourceEvidence(result->source.withOriginalPath(current.originalPath()));
    changed = true;
  }
  return changed;
}

// Looks from first to second: a source whose ID second lacks is no difference, nor is one found
// just in second.
bool kitSourcesDiffer(const domain::Kit& first, const domain::Kit& second) {
  for (const auto& source : first.sources()) {
    const auto found = second.findSource(source.id());
    if (found != second.sources().end() && !(found->identity() == source.identity()))
      return true;
  }
  return false;
}

std::string elideMiddle(const std::string& text, std::size_t maximumCharacters) {
  // Offsets of every code point start; continuation bytes are 10xxxxxx.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      starts.push_back(i);
  // Lengths are counted in code points, not bytes. A limit below 3 has no room for the dots, so
  // the text comes back whole.
  if (starts.size() <= maximumCharacters || maximumCharacters < 3)
    return text;
  // An odd remainder goes to the tail: a limit of 200 leaves 197, giving 98 in front and 99
  // behind, and a limit of 8 turns "abcdefghij" into "ab...hij". Cutting at recorded starts never
  // splits a multi-byte character.
  const std::size_t head = (maximumCharacters - 3) / 2;
  const std::size_t tail = maximumCharacters - 3 - head;
  return text.substr(0, starts[head]) + "..." + text.substr(starts[starts.size() - tail]);
}

} // namespace sorvane::prototype
