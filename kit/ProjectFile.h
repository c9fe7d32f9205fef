#pragma once

#include "kit/ProjectState.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace sorvane::platform {
class PendingFile;
}

namespace sorvane::state {

// A project file (".sorvane") holds exactly one project state blob.

// The whole file, at most 19,922,944 bytes, read in one request; a file that
// changes size while it is read is refused.
std::vector<std::uint8_t> readProjectFileBytes(const juce::File& file);

// decodeProjectState, with its error text thrown as std::runtime_error.
ProjectState decodeProjectStateOrThrow(std::span<const std::uint8_t> bytes);

// Read, decode and layout check.
ProjectState loadProjectFile(const juce::File& file);

// 128 pads with at most one layer each.
void checkProjectLayout(const ProjectState& state);
void checkProjectLayout(const domain::Kit& kit);

// Encodes and decodes again; throws the first failure's text.
void requireEncodableProjectState(const ProjectState& state);

// Refuses a target that is a folder, or that is, or links to, a file one of
// the sources may be loaded from (resolved beside the target and beside the
// current project).
void checkProjectTarget(const juce::File& target, std::span<const domain::SampleSource> sources,
                        const juce::File& currentProject);

// Encodes, checks, writes a new file beside the target, flushes, reads it back
// and compares, decodes it again, checks the target once more and renames it
// over the target. Any failure leaves the target as it was.
void writeProjectFile(const juce::File& target, const ProjectState& state, const juce::File& currentProject,
                      std::span<const std::span<const domain::SampleSource>> furtherSources = {});

// Renames a written file over the target and makes the rename durable.
void replaceProjectFile(const juce::File& temporary, const juce::File& target);

// The file's full path for file-system calls (UTF-8 on this platform).
std::filesystem::path fullPathWide(const juce::File& file);

namespace project_file_detail {

// Test seams for the stages of a write; empty members use the real stage.
struct WriteStages {
  std::function<void(platform::PendingFile&, std::span<const std::uint8_t>)> write;
  std::function<std::vector<std::uint8_t>(const platform::PendingFile&)> readBack;
  std::function<void(platform::PendingFile&)> replace;
};

void writeProjectFile(const juce::File& target, const ProjectState& state, const juce::File& currentProject,
                      std::span<const std::span<const domain::SampleSource>> furtherSources, const WriteStages& stages);

} // namespace project_file_detail
} // namespace sorvane::state
