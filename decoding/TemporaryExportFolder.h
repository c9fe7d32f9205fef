#pragma once

#include "platform/StagingFolder.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace sorvane {

// A private folder next to an export destination where one file is written
// completely before it is moved to its destination name. The folder goes
// with the object, with whatever is left in it, unless kept.
class TemporaryExportFolder {
public:
  // Unless `allowExistingDestination`, anything at the destination (a file,
  // a folder, a link, even a dangling one) throws std::runtime_error "That
  // export destination already exists. Choose a new name; export never
  // replaces an existing file or folder."; a parent that is not a folder
  // throws "The export folder does not exist.". The folder is
  // ".sorvane-" + prefix + "-" + 32 random hex digits.
  TemporaryExportFolder(const juce::File& destination, const juce::String& prefix, const juce::String& fileName,
                        bool allowExistingDestination);
  TemporaryExportFolder(const TemporaryExportFolder&) = delete;
  TemporaryExportFolder& operator=(const TemporaryExportFolder&) = delete;

  const juce::File& destination() const noexcept { return destination_; }
  const juce::File& folder() const noexcept { return folder_; }
  const juce::File& file() const noexcept { return file_; }
  bool published() const noexcept { return published_; }

  // Moves the file to the destination, never replacing anything; a second
  // call throws std::logic_error "This export was already published.".
  void publish();
  void keep() noexcept { staging_->keep(); }

private:
  juce::File destination_;
  juce::File folder_;
  juce::File file_;
  bool published_ = false;
  std::optional<platform::StagingFolder> staging_; // always there once constructed
};

// Moves a finished file to its destination without replacing anything there
// and without copying across volumes; throws std::system_error "Could not
// publish the new export".
void publishExportFile(const juce::File& from, const juce::File& to);

} // namespace sorvane
