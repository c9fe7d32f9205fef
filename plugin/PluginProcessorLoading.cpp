/*
 * Opens a project file, or finds the missing sounds of a saved kit, without holding the
 * processor's mutex during the slow work. Both entry points take the load mutex, note the state
 * revision and host rate under the processor's mutex, release it, and build everything through one
 * shared preparation step. They then lock again and install only if what they noted still holds.
 * Until that install the current kit is untouched, so a failed, cancelled or outdated load costs
 * only its own work.
 */
#include "plugin/PluginProcessor.h"

#include "decoding/ProjectSampleRecovery.h"
#include "decoding/ProjectSampleRestore.h"
#include "kit/ProjectFile.h"

#include <memory>
#include <stdexcept>

namespace sorvane::plugin {
namespace {

constexpr const char* busyText = "Another project is already loading. Try again when it finishes.";
constexpr const char* cancelledText = "Project loading cancelled.";

// Once the user asked to cancel, every later check says so without asking
// again: a cancel button released meanwhile must not resume the load.
std::function<bool()> latched(std::function<bool()> ask) {
  auto state = std::make_shared<std::pair<std::function<bool()>, bool>>(std::move(ask), false);
  return [state] {
    if (!state->second && state->first && state->first())
      state->second = true;
    return state->second;
  };
}

// The state a load was started against. If either value differs at install time, the prepared
// result no longer fits.
struct Noted {
  std::uint64_t revision = 0;
  std::uint32_t rate = 0;
};

} // namespace

// Works on its own copy of the project and runs without the mutex, so the caller passes in the
// rate, tempo, live audio and remaining budget it read while locked. Failures and cancellation
// leave as exceptions, which the callers turn into a result.
PluginProcessor::Incoming PluginProcessor::prepareIncoming(state::ProjectState project, const juce::File& projectFile,
                                                           const std::vector<juce::File>& chosenFiles, float gain,
                                                           bool warm, std::uint32_t rate, const SharedAudioList& live,
                                                           std::uint64_t remaining, double tempo,
                                                           const std::function<bool()>& cancel) const {
  // Kept for the comparison below, which then covers source changes made by recovery as well as by
  // restoring.
  const auto original = project;
  Incoming in{prototype::recoverProjectSamples(project, projectFile, chosenFiles, remaining, cancel), {}, {}, false};
  auto restored = prototype::restoreProjectSamples(in.project.kit, projectFile, remaining, cancel);
  prototype::applyRestoredSources(in.project.kit, restored);
  in.decodingChanged = prototype::kitSourcesDiffer(in.project.kit, original.kit);
  // A pad without restored audio keeps an empty slot, so sample positions still match pad
  // positions.
  for (std::size_t p = 0; p < in.samples.size(); ++p)
    if (restored[p])
      in.samples[p] = prototype::loadedSampleOf(std::move(*restored[p]));
  in.playback = prepareHostPlayback(in.project, in.samples, rate, live, tempo);
  // The encoded bytes are thrown away. This is a trial run that refuses a project the plugin could
  // not save again, before it replaces the current one.
  const auto encoded = encodeHostState(HostProjectState{in.project, gain, warm});
  if (!encoded.ok)
    throw std::runtime_error(encoded.error);
  // Preparing playback takes no cancel callback, so a request made during that step is noticed
  // here.
  if (cancel())
    throw std::runtime_error(cancelledText);
  return in;
}

// Returns with the mutex held by the caller's lock object, which releases it on leaving.
// Cancelling takes precedence over the error text. An outdated load returns its error without
// touching the status, which by then describes newer state; only a current failure is written
// there.
juce::Result PluginProcessor::loadFailure(std::unique_lock<std::recursive_mutex>& lock, const std::exception& error,
                                          const std::function<bool()>& cancel,
                                          const std::function<bool()>& stillCurrent, const juce::String& prefix) {
  if (!lock.owns_lock())
    lock.lock();
  const auto text = juce::String::fromUTF8(error.what());
  if (cancel())
    return juce::Result::fail(cancelledText);
  if (!stillCurrent())
    return juce::Result::fail(text);
  setFailureStatus(prefix, text);
  return juce::Result::fail(status_);
}

juce::Result PluginProcessor::loadProject(const juce::File& file, std::function<bool()> shouldCancel) {
  // A second load fails at once instead of queueing behind the first. The load mutex is taken
  // before the processor's mutex in both entry points, and that order must stay the same to avoid
  // deadlock.
  std::unique_lock<std::mutex> loading(loadMutex_, std::try_to_lock);
  if (!loading.owns_lock())
    return juce::Result::fail(busyText);
  const auto cancel = latched(std::move(shouldCancel));
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // While a saved kit is retained, opening a file is refused, so the user has to decide about that
  // kit first.
  if (retained_ != nullptr)
    return juce::Result::fail(
        "The saved DAW kit is kept unchanged. Choose Keep Current Kit before opening another project.");
  const Noted noted{hostStateRevision(), hostRate()};
  try {
    const auto live = collectLiveAudio();
    const auto budget = remainingLiveAudioBudget();
    engine_.effectiveTempo();
    const double tempo = engine_.effectiveTempoValue();
    const float gain = outputGain();
    const bool warm = warmOn();
    // The mutex is recursive, so this frees it only because this thread holds it once here; the
    // helpers above have already given back their own level.
    lock.unlock();

    if (cancel())
      throw std::runtime_error(cancelledText);
    auto in =
        prepareIncoming(state::loadProjectFile(file), file, {}, gain, warm, noted.rate, live, budget, tempo, cancel);

    lock.lock();
    if (hostStateRevision() != noted.revision || hostRate() != noted.rate)
      return juce::Result::fail("The project or host rate changed while loading. Open the project again.");
    // The budget handed to the preparation was measured before the unlock. Current live audio and
    // the incoming audio are counted together again before the install.
    checkLiveAudioBudget(in.samples, in.playback, {});
    // Gain and Warm are read again instead of reusing the earlier values, so opening a project
    // keeps the settings in force at this moment.
    installProject(HostProjectState{std::move(in.project), outputGain(), warmOn()}, std::move(in.samples),
                   std::move(in.playback), false, in.decodingChanged);
    lock.unlock();
  } catch (const std::exception& e) {
    return loadFailure(
        lock, e, cancel, [&] { return hostStateRevision() == noted.revision && hostRate() == noted.rate; },
        "Could not open project: ");
  }
  // Both mutexes are free before the host is told, so a reaction to the notice can start another
  // load without being refused as busy.
  loading.unlock();
  announceStateChanged();
  return juce::Result::ok();
}

juce::Result PluginProcessor::recoverSounds(const std::vector<juce::File>& chosenFiles, std::uint64_t sequence,
                                            std::function<bool()> shouldCancel) {
  std::unique_lock<std::mutex> loading(loadMutex_, std::try_to_lock);
  if (!loading.owns_lock())
    return juce::Result::fail(busyText);
  const auto cancel = latched(std::move(shouldCancel));
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // The sequence names the recall the user was looking at. A newer recall has another number, so
  // files chosen for the old one are never applied to it.
  if (retained_ == nullptr || retained_->sequence != sequence)
    return juce::Result::fail("The saved project changed. Locate sounds again for the current recall.");
  if (!retained_->decoded)
    return juce::Result::fail("This saved kit requires a compatible Sorvane version before its sounds can be located.");
  const Noted noted{hostStateRevision(), hostRate()};
  const auto current = [&] {
    return hostStateRevision() == noted.revision && hostRate() == noted.rate && retained_ != nullptr &&
           retained_->sequence == sequence;
  };
  try {
    // A copy, because the retained state may be replaced or dropped while the mutex is released.
    const auto saved = *retained_->decoded;
    const auto live = collectLiveAudio();
    const auto budget = remainingLiveAudioBudget();
    engine_.effectiveTempo();
    const double tempo = engine_.effectiveTempoValue();
    lock.unlock();

    if (cancel())
      throw std::runtime_error(cancelledText);
    auto in = prepareIncoming(saved.project, juce::File(), chosenFiles, saved.outputGain, saved.warm, noted.rate, live,
                              budget, tempo, cancel);

    lock.lock();
    if (!current())
      return juce::Result::fail("The saved project or host rate changed. Locate sounds again for the current recall.");
    checkLiveAudioBudget(in.samples, in.playback, {});
    // Unlike opening a file, recovery brings back the gain and Warm stored with the kit, which is
    // why parameters are announced below and not just a state change.
    installProject(HostProjectState{std::move(in.project), saved.outputGain, saved.warm}, std::move(in.samples),
                   std::move(in.playback), true, in.decodingChanged);
    status_ = "Sounds recovered. Save your DAW song to keep the new file locations.";
    if (loadNote_.isNotEmpty())
      status_ << " " << loadNote_;
    lock.unlock();
  } catch (const std::exception& e) {
    return loadFailure(lock, e, cancel, current, "Could not locate sounds: ");
  }
  loading.unlock();
  announceParameters();
  return juce::Result::ok();
}

} // namespace sorvane::plugin
