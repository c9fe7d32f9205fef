/*
 * Sets up the private folder in which an export is staged and moves the finished WAVs to their
 * destination. createPrivateWavExportFolder records the identity of what is already there, and
 * publishStagedWav compares against it before it moves anything. A new destination is published as
 * a whole. In an existing one, the files are exchanged one at a time, with originals kept in the
 * private folder, and a failure undoes the exchanges in reverse order.
 */
#include "platform/NoReplaceMove.h"
#include "workspace/PreparedIntegerWavExport.h"

#include <stdexcept>

namespace sorvane {

namespace {

std::filesystem::path pathOf(const juce::File& file) {
  return file.getFullPathName().toStdString();
}
juce::File fileOf(const std::filesystem::path& path) {
  return juce::File(juce::String(path.string()));
}

// One file exchange. The two flags record which moves have happened, and the rollback undoes
// exactly those.
struct WavPublicationStep {
  std::filesystem::path destinationFile;
  std::filesystem::path stagedWav;
  std::filesystem::path backupFile;
  WavDestinationIdentity expectedIdentity;
  WavDestinationIdentity stagedIdentity;
  bool backupMade = false;
  bool published = false;
};

constexpr const char* publishText = "Could not publish the new export";

} // namespace

std::unique_ptr<IntegerWavExportState> createPrivateWavExportFolder(const IntegerWavExportRequest& request,
                                                                    const WavExportOptions& options,
                                                                    const IntegerWavExportLimits& limits,
                                                                    std::uint64_t ditherSeed) {
  auto state = std::make_unique<IntegerWavExportState>();
  state->destination = request.destination;
  state->destinationIsFolder = request.destinationIsFolder;
  state->options = options;
  state->limits = limits;
  state->ditherSeed = ditherSeed;
  state->privateFolder = std::make_unique<TemporaryExportFolder>(fileOf(request.destination), "integer-wav",
                                                                 request.destinationIsFolder ? "sounds" : "sound.wav",
                                                                 request.allowExistingDestination);
  if (request.allowExistingDestination) {
    state->destinationIdentity = identifyWavDestination(request.destination, request.destinationIsFolder);
    state->destinationExisted = state->destinationIdentity.kind != WavDestinationKind::notFound;
    // Holds one identity per sound, in request order; publishStagedWav reads it with the index it
    // uses for the staged files. In a folder, a sound whose file does not exist yet gets a
    // notFound identity.
    if (state->destinationExisted)
      for (const auto& sound : request.sounds)
        state->soundIdentities.push_back(request.destinationIsFolder
                                             ? identifyWavDestination(request.destination / sound.fileName, false)
                                             : state->destinationIdentity);
  }
  if (request.destinationIsFolder) {
    std::error_code error;
    // create_directory gives false when the folder already exists, so an existing one is refused
    // as well.
    if (!std::filesystem::create_directory(pathOf(state->privateFolder->file()), error) || error)
      throw std::runtime_error("Could not create the private WAV export folder.");
  }
  return state;
}

void publishStagedWav(IntegerWavExportState& state, const IntegerWavExportExecution& execution) {
  auto& folder = *state.privateFolder;
  const std::uint64_t count = state.staged.size();
  if (!state.destinationExisted) {
    execution.report(5, state.destination, count - 1, count, 0, 0);
    folder.publish();
    return;
  }
  // The steps are completed before the first move, so a failure in this loop leaves the
  // destination untouched and needs no rollback.
  std::vector<WavPublicationStep> steps;
  for (std::uint64_t i = 0; i < count; ++i) {
    WavPublicationStep step;
    step.destinationFile =
        state.destinationIsFolder ? state.destination / state.analysis.sounds[i].fileName : state.destination;
    step.stagedWav = state.staged[i].stagedWav;
    step.backupFile = pathOf(folder.folder()) / ("original-" + std::to_string(i) + ".wav");
    step.expectedIdentity = state.soundIdentities[i];
    // Lets the rollback recognise the exported file after it has been moved to the destination.
    step.stagedIdentity = identifyWavDestination(step.stagedWav, false);
    steps.push_back(step);
  }
  try {
    for (std::uint64_t i = 0; i < count; ++i) {
      auto& step = steps[i];
      // A cancel throws from here and enters the rollback, which takes back the sounds already
      // published.
      execution.report(5, step.destinationFile, i, count, i, count);
      if (state.destinationIsFolder)
        requireUnchangedDestination(state.destination, state.destinationIdentity, true);
      requireUnchangedDestination(step.destinationFile, step.expectedIdentity, false);
      if (step.expectedIdentity.kind != WavDestinationKind::notFound) {
        platform::moveWithoutReplacing(step.destinationFile, step.backupFile, publishText);
        // Set before the check below, so that if the check throws, the rollback still returns the
        // original. That check finds a file swapped in between the earlier check and the move.
        step.backupMade = true;
        requireUnchangedDestination(step.backupFile, step.expectedIdentity, false);
      }
      platform::moveWithoutReplacing(step.stagedWav, step.destinationFile, publishText);
      step.published = true;
    }
  } catch (...) {
    bool failed = false;
    // With three sounds and a failure after the third backup, the third original goes back first;
    // then the second and first exports are withdrawn and their originals restored.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (!step->published && !step->backupMade)
        continue;
      try {
        if (state.destinationIsFolder)
          requireUnchangedDestination(state.destination, state.destinationIdentity, true);
        if (step->published) {
          // The exported file has to leave the name before the original can return to it. If
          // another program has changed it, the check throws and the file stays where it is.
          requireUnchangedDestination(step->destinationFile, step->stagedIdentity, false);
          publishExportFile(fileOf(step->destinationFile), fileOf(step->stagedWav));
          requireUnchangedDestination(step->stagedWav, step->stagedIdentity, false);
        }
        if (step->backupMade)
          publishExportFile(fileOf(step->backupFile), fileOf(step->destinationFile));
      } catch (...) {
        // The remaining steps are still tried, so one failure does not stop other originals from
        // being restored.
        failed = true;
      }
    }
    if (failed) {
      // Some originals may now exist only in the private folder, so it is kept and named in the
      // message.
      folder.keep();
      throw std::runtime_error("The destination changed during WAV export recovery. Original files were retained in " +
                               folder.folder().getFullPathName().toStdString());
    }
    // The rollback succeeded, so the caller gets the original error, such as a cancel.
    throw;
  }
}

} // namespace sorvane
