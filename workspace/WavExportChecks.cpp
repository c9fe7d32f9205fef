/*
 * Answers the questions around a WAV export: which paths it would write, whether one of them is a
 * kit file, which exist already, how much to attenuate and what to report at the end.
 * wavExportKitFiles gathers the files to protect, and checkWavExportTargets compares them with the
 * paths from wavExportTargets, which existingWavExportTargets uses as well. The functions share no
 * state.
 */
#include "workspace/WavExportChecks.h"

#include <cmath>
#include <stdexcept>
#include <system_error>

namespace sorvane {
namespace {

// Appends to the list it is given, so the duplicate check also covers files added from earlier
// states. Empty sample slots and unset files are skipped.
void addFilesOf(const workspace_state::State& state, std::vector<juce::File>& files) {
  for (const auto& sample : state.samples) {
    if (!sample)
      continue;
    for (const auto* file : {&sample->file, &sample->pcmFile})
      if (*file != juce::File() && std::find(files.begin(), files.end(), *file) == files.end())
        files.push_back(*file);
  }
}

} // namespace

juce::String wavExportPadFileName(int pad) {
  return "pad-" + juce::String(pad + 1).paddedLeft('0', 3) + ".wav";
}

std::vector<juce::File> wavExportKitFiles(const workspace_state::State& current,
                                          const workspace_state::WorkspaceHistory& history) {
  std::vector<juce::File> files;
  addFilesOf(current, files);
  for (const auto* list : {&history.undo, &history.redo})
    for (const auto& entry : *list)
      if (entry.state)
        addFilesOf(*entry.state, files);
  return files;
}

std::vector<std::filesystem::path> wavExportTargets(const IntegerWavExportRequest& request) {
  std::vector<std::filesystem::path> targets;
  if (!request.destinationIsFolder) {
    targets.push_back(request.destination);
    return targets;
  }
  for (const auto& sound : request.sounds)
    targets.push_back(request.destination / sound.fileName);
  return targets;
}

void checkWavExportTargets(const IntegerWavExportRequest& request, const std::vector<juce::File>& kitFiles) {
  for (const auto& target : wavExportTargets(request)) {
    const juce::File targetFile(target.string());
    for (const auto& file : kitFiles) {
      std::error_code error;
      // The name comparison also catches a kit file that is missing from disk, where equivalent
      // sets the error and gives false. equivalent catches links and other spellings of one file.
      const bool same =
          file == targetFile || std::filesystem::equivalent(target, file.getFullPathName().toStdString(), error);
      if (same)
        throw std::runtime_error("This WAV is used by the current kit. Choose a different export filename or folder.");
    }
  }
}

std::vector<std::filesystem::path> existingWavExportTargets(const IntegerWavExportRequest& request) {
  std::vector<std::filesystem::path> existing;
  if (!request.destinationIsFolder)
    return existing;
  for (const auto& target : wavExportTargets(request)) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
      existing.push_back(target);
  }
  return existing;
}

WavExportAttenuation wavExportAttenuation(double maximumGain, double excessDecibels) {
  WavExportAttenuation result;
  // An excess of 0.53 becomes ceil(5.3) / 10 = 0.6 dB, a gain of about 0.933. If maximumGain is
  // 0.93, the extra step below gives 0.7 dB and about 0.923.
  result.decibels = std::max(std::ceil(excessDecibels * 10.0) / 10.0, 0.1);
  result.gain = std::pow(10.0, -result.decibels / 20.0);
  if (result.gain > maximumGain) {
    result.decibels += 0.1;
    result.gain = std::pow(10.0, -result.decibels / 20.0);
  }
  return result;
}

juce::String wavExportOutcomeText(std::size_t sounds, bool kitChangedMeanwhile) {
  juce::String text =
      juce::String(static_cast<juce::int64>(sounds)) + (sounds == 1 ? " WAV exported" : " WAVs exported");
  if (kitChangedMeanwhile)
    text << ". Uses sounds captured at export";
  return text;
}

} // namespace sorvane
