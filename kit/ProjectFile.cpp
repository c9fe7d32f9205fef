/*
 * Moves project states between memory and disk. Loading runs from readProjectFileBytes through
 * decodeProjectStateOrThrow to checkProjectLayout, and a caller gets a state only when all three
 * succeed. Saving proves first that the state encodes and decodes, then writes a pending file,
 * compares it with the intended bytes and puts it in place last. The target is checked against the
 * sample files both before and after that write. Failures travel as exceptions throughout.
 */
#include "kit/ProjectFile.h"

#include "kit/SampleLocationCandidates.h"
#include "platform/AtomicFile.h"
#include "platform/ReadFully.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::state {
namespace {

namespace fs = std::filesystem;

// Shared by both size checks in readProjectFileBytes: fewer bytes than fstat reported, or at least
// one more.
[[noreturn]] void changedWhileRead() {
  throw std::runtime_error("The project changed or could not be read completely");
}

// A missing name, a missing parent or a dangling link gives false. Other errors throw, so a path
// that could not be examined is not taken for a free one.
bool existsFollowingLinks(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    throw fs::filesystem_error("exists", path, ec);
  return fs::exists(status);
}

// Overlap between the two lists is kept, since it only costs a repeated check.
std::vector<juce::File> candidateFiles(const domain::SampleSource& source, const juce::File& project) {
  std::vector<juce::File> files = sampleLocationCandidates(source.originalPath(), project);
  if (const auto& metadata = source.metadata(); metadata && metadata->portablePcm) {
    const auto pcm = sampleLocationCandidates(metadata->portablePcm->pcmPath(), project);
    files.insert(files.end(), pcm.begin(), pcm.end());
  }
  return files;
}

// Compares by path first, then by file identity. The canonical paths catch the same name and
// symbolic links, even when the target does not exist yet; equivalent catches hard links, whose
// canonical paths differ.
void checkCandidate(const fs::path& target, const fs::path& canonicalTarget, bool targetExists,
                    const juce::File& candidate) {
  const fs::path path = fullPathWide(candidate);
  if (fs::weakly_canonical(path) == canonicalTarget)
    throw std::runtime_error("A project file must not overwrite a sample source");
  // Two names can only share a file when both exist, so a missing one ends the check here.
  if (!targetExists || !existsFollowingLinks(path))
    return;
  std::error_code ec;
  const bool same = fs::equivalent(target, path, ec);
  // A file that vanished after the existence test is tolerated. Any other error refuses the save,
  // because the two files could not be shown to differ.
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw std::runtime_error("Could not verify that the project target is separate from its samples: " + ec.message());
  if (!ec && same)
    throw std::runtime_error("A project file must not overwrite a sample source link");
}

platform::AtomicFileTexts projectTexts() {
  // The texts are matched by position, so their order must follow AtomicFileTexts.
  return {"Could not write the temporary project file", "Could not write the temporary project file",
          "Could not flush the temporary project file", "The written project bytes failed verification",
          "Could not replace the project file"};
}

} // namespace

fs::path fullPathWide(const juce::File& file) {
  return fs::path(file.getFullPathName().toStdString());
}

// Settles kind and size before allocating, then reads exactly the size fstat gave and probes for
// one more byte. A 1,000-byte file that has grown to 1,001 bytes passes the first read and is
// caught by the probe.
std::vector<std::uint8_t> readProjectFileBytes(const juce::File& file) {
  const fs::path path = fullPathWide(file);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A missing file is let through here so that it gets the plainer message of the next check.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    throw fs::filesystem_error("status", path, ec);
  // Tested before opening because opening a FIFO for reading would block until a writer appears.
  if (!fs::is_regular_file(status))
    throw std::runtime_error("The project file does not exist or is not a regular file");

  int opened;
  // A signal can interrupt open before it succeeds, which is no reason to fail the load.
  do
    opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (opened < 0 && errno == EINTR);
  const platform::UniqueFd in(opened);
  struct stat info {};
  if (!in || ::fstat(in.get(), &info) != 0)
    throw std::runtime_error("Could not open the project file");
  // The name may have been replaced by something else since the status call.
  if (!S_ISREG(info.st_mode))
    throw std::runtime_error("The project file does not exist or is not a regular file");
  if (info.st_size <= 0)
    throw std::runtime_error("The project file is empty or unreadable");
  // Zero and negative sizes are already gone, so the cast keeps the value. The limit itself is
  // accepted, and a larger file is refused before its buffer is allocated.
  if (static_cast<std::uint64_t>(info.st_size) > projectStateMaxBytes)
    throw std::length_error("The project file is larger than the project size limit of 19,922,944 bytes");

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  if (platform::readFully(in.get(), bytes.data(), bytes.size()) != bytes.size())
    changedWhileRead();
  std::uint8_t spare = 0;
  if (platform::readFully(in.get(), &spare, 1) != 0)
    changedWhileRead();
  return bytes;
}

ProjectState decodeProjectStateOrThrow(std::span<const std::uint8_t> bytes) {
  auto decoded = decodeProjectState(bytes);
  if (!decoded)
    throw std::runtime_error(decoded.error());
  // Only the state is handed on; the decoded schema version is dropped.
  return std::move(decoded).value().state;
}

void checkProjectLayout(const ProjectState& state) {
  checkProjectLayout(state.kit);
}

void checkProjectLayout(const domain::Kit& kit) {
  if (kit.pads().size() != domain::Kit::padCount)
    throw std::runtime_error("The project kit does not contain the canonical 128 pads");
  for (const domain::Pad& pad : kit.pads())
    if (pad.layers().size() >= 2)
      throw std::runtime_error("This build supports one layer per pad across all eight banks");
}

ProjectState loadProjectFile(const juce::File& file) {
  const auto bytes = readProjectFileBytes(file);
  ProjectState state = decodeProjectStateOrThrow(bytes);
  checkProjectLayout(state);
  return state;
}

// Touches no file and leaves out the layout check, which writeProjectFile makes separately.
void requireEncodableProjectState(const ProjectState& state) {
  const auto encoded = encodeProjectState(state);
  if (!encoded)
    throw std::runtime_error(encoded.error());
  decodeProjectStateOrThrow(encoded.value());
}

void checkProjectTarget(const juce::File& target, std::span<const domain::SampleSource> sources,
                        const juce::File& currentProject) {
  const fs::path path = fullPathWide(target);
  // A status error is passed over here because existsFollowingLinks below throws for errors other
  // than a missing path.
  std::error_code ignored;
  if (fs::is_directory(fs::status(path, ignored)))
    throw std::runtime_error("Choose a project file, not a directory");
  // The target of a first save need not exist, which weakly_canonical permits.
  const fs::path canonicalTarget = fs::weakly_canonical(path);
  const bool targetExists = existsFollowingLinks(path);
  // A relative sample path can lead to different files beside the two projects, so saving under a
  // new name checks both places. An empty current project adds nothing, and an equal one would
  // only repeat the work.
  const bool otherProject = currentProject != juce::File() && currentProject != target;
  for (const domain::SampleSource& source : sources) {
    std::vector<juce::File> files = candidateFiles(source, target);
    if (otherProject) {
      const auto more = candidateFiles(source, currentProject);
      files.insert(files.end(), more.begin(), more.end());
    }
    for (const juce::File& candidate : files)
      checkCandidate(path, canonicalTarget, targetExists, candidate);
  }
}

void replaceProjectFile(const juce::File& temporary, const juce::File& target) {
  platform::replaceFile(fullPathWide(temporary), fullPathWide(target), "Could not replace the project file");
}

void writeProjectFile(const juce::File& target, const ProjectState& state, const juce::File& currentProject,
                      std::span<const std::span<const domain::SampleSource>> furtherSources) {
  project_file_detail::writeProjectFile(target, state, currentProject, furtherSources, {});
}

namespace project_file_detail {

void writeProjectFile(const juce::File& target, const ProjectState& state, const juce::File& currentProject,
                      std::span<const std::span<const domain::SampleSource>> furtherSources,
                      const WriteStages& stages) {
  // These steps come before any change on disk, so a state that could not be loaded again never
  // replaces a good file.
  checkProjectLayout(state);
  const auto encoded = encodeProjectState(state);
  if (!encoded)
    throw std::runtime_error(encoded.error());
  const std::vector<std::uint8_t>& bytes = encoded.value();
  decodeProjectStateOrThrow(bytes);

  // The further groups get the same check as the kit's own sources, so the target may not be a
  // sample that only they refer to.
  const auto checkTarget = [&] {
    checkProjectTarget(target, state.kit.sources(), currentProject);
    for (const auto& sources : furtherSources)
      checkProjectTarget(target, sources, currentProject);
  };
  // Runs before anything is removed or created, so a refused target leaves its folder as it was.
  checkTarget();

  // What a writer killed part way left beside the target goes first, which
  // also frees its space for this one.
  platform::removeStalePendingFiles(fullPathWide(target));
  // New files follow the user's umask, as any document they save.
  platform::PendingFile pending(fullPathWide(target), projectTexts(), 0666);
  if (stages.write)
    stages.write(pending, bytes);
  else
    pending.write(bytes);
  // Flushing first lets a storage error surface while the target is still untouched.
  pending.flush();
  const std::vector<std::uint8_t> written =
      stages.readBack ? stages.readBack(pending) : pending.readBack(projectStateMaxBytes);
  if (written != bytes)
    throw std::runtime_error("The written project bytes failed verification");
  decodeProjectStateOrThrow(written);
  // Files or links may have changed during the write, so the target is judged again just before it
  // is replaced.
  checkTarget();
  if (stages.replace)
    stages.replace(pending);
  else
    pending.commit();
}

} // namespace project_file_detail
} // namespace sorvane::state
