#pragma once

#include "workspace/PreparedIntegerWavExport.h"
#include "workspace/WorkspaceHistory.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <vector>

namespace sorvane {

// "pad-001.wav" to "pad-128.wav" for pads 0 to 127.
juce::String wavExportPadFileName(int pad);

// Every file the loaded pads name, in the current state and in every undo
// and redo state, without duplicates: an export must overwrite none of
// them, or undo would restore a pad whose file fails its digest.
std::vector<juce::File> wavExportKitFiles(const workspace_state::State& current,
                                          const workspace_state::WorkspaceHistory& history);

// Where each sound of the request would be written.
std::vector<std::filesystem::path> wavExportTargets(const IntegerWavExportRequest& request);

// Throws std::runtime_error when a target is one of the kit files, by name
// or as the same file on disk.
void checkWavExportTargets(const IntegerWavExportRequest& request, const std::vector<juce::File>& kitFiles);

// The targets of a folder export that exist already.
std::vector<std::filesystem::path> existingWavExportTargets(const IntegerWavExportRequest& request);

// The attenuation the clipping question offers: the excess rounded up to
// 0.1 dB (at least 0.1), one step more when that still clips.
struct WavExportAttenuation {
  double decibels = 0.1;
  double gain = 1.0;
};
WavExportAttenuation wavExportAttenuation(double maximumGain, double excessDecibels);

// "1 WAV exported", "3 WAVs exported", with ". Uses sounds captured at
// export" when the kit changed while the export ran.
juce::String wavExportOutcomeText(std::size_t sounds, bool kitChangedMeanwhile);

} // namespace sorvane
