/*
 * Lets the current pad's equalizer edit be heard before it is applied, as an audition that follows
 * each change. startEqualizerListen picks one of two paths: the raw sound played through a live
 * equalizer in the engine, or a background render that is swapped in when it is done. The request
 * members hold what was asked for and what is being heard, and a new render is queued while the
 * two differ. The state captured when a listen begins is compared with the present on every poll,
 * and a mismatch stops the listen. A cancel flag and a generation number keep late jobs from
 * touching a newer listen.
 */
#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include "edit/EqualizerActivity.h"
#include "edit/LiveEqualizer.h"
#include "edit/SampleEffectTiming.h"
#include "engine/SoundBounce.h"
#include "workspace/LiveAudioTally.h"

#include <cmath>
#include <stdexcept>

namespace sorvane::prototype::workspace {
namespace {

// A range of 0 gives the band nothing to move, so it counts as static. The bypass of the whole
// equalizer is not looked at here; runEqualizerPreviewJob tests that itself.
bool dynamicActive(const domain::SampleEqualizerBand& band) {
  return band.enabled && !band.bypass && band.hasGainShape() && band.dynamic && band.range != 0;
}

bool anyDynamicActive(const domain::SampleEqualizerSettings& equalizer) {
  for (const auto& band : equalizer.bands)
    if (dynamicActive(band))
      return true;
  return false;
}

// Takes a copy, so the caller's edit is untouched. Comparing edits this way lets the pad's stored
// equalizer change during a listen, while a change to its trim, gain or effects still shows.
domain::SampleEditSettings withoutEqualizer(domain::SampleEditSettings edit) {
  edit.equalizer = {};
  return edit;
}

// Rebuilds the settings through their constructor instead of copying them, so whatever it checks
// is checked again after members were assigned one by one. It can throw, and both callers run it
// where exceptions are caught.
domain::SampleEditSettings validated(const domain::SampleEditSettings& s) {
  return {s.trimStart,  s.trimEnd,    s.fadeIn,  s.fadeOut,      s.gain,      s.reverse,
          s.pitchCents, s.normalized, s.effects, s.timePermille, s.equalizer, static_cast<std::uint8_t>(s.engine)};
}

// True when a tempo change could alter the sound: a synced delay or echo that is neither bypassed
// nor at 0 percent. Bypassing the effects as a whole rules out both.
bool tempoSynced(const domain::SampleEffectSettings& effects) {
  if (effects.bypassed)
    return false;
  return (effects.delaySync && !effects.delayBypassed && effects.delayPercent != 0) ||
         (effects.echoSync && !effects.echoBypassed && effects.echoPercent != 0);
}

constexpr const char* equalizerBudgetText = "Equalizer preview exceeds the sound memory budget.";

// Runs on the worker thread and works on its own copy of the settings. It returns null when
// cancelled and throws when the budget does not suffice. The budget is in bytes, with 4 for each
// float sample. The activity pointer may be null.
std::shared_ptr<const engine::DecodedAudio>
prepareEqualizerAudition(std::shared_ptr<const engine::DecodedAudio> audio, const domain::SampleId& sampleId,
                         domain::SampleEditSettings settings, std::optional<std::uint64_t> soloBand, std::uint32_t rate,
                         std::uint64_t budget, const std::optional<double>& tempo,
                         const std::shared_ptr<std::atomic<bool>>& cancel, engine::EqualizerActivity* activity) {
  if (soloBand) {
    // at() throws for an index past the last band, which ends the job with an error text.
    const auto band = settings.equalizer.bands.at(static_cast<std::size_t>(*soloBand));
    if (!band.enabled)
      throw std::invalid_argument("Choose an equalizer band to listen to.");
    // Channels 1 to 4 are left, right, half the sum and half the difference. Any other value skips
    // this block and leaves the sound's channels as they are.
    if (band.channel >= 1 && band.channel <= 4) {
      // One channel of the trimmed range, as a mono sound.
      const std::uint64_t end = settings.trimEnd.value_or(audio->frameCount());
      // Unsigned, so the trim start must not lie after the end. startEqualizerListen checks the
      // settings against this sound before it stores the request.
      const std::uint64_t frames = end - settings.trimStart;
      // One float per frame: 44100 frames need 176400 bytes.
      if (frames * 4 > budget)
        throw std::length_error("Band listen exceeds the sound memory budget.");
      // Held to the end of this block, so it covers the building of the mono copy and not the
      // bounce that follows.
      engine::AudioProcessingMemory::Scoped reservation(engine::AudioProcessingMemory::reservationBytes(frames * 4),
                                                        "Preparing equalizer band listen");
      std::vector<float> mono(static_cast<std::size_t>(frames));
      const bool stereo = audio->channelCount() == 2;
      for (std::uint64_t i = 0; i < frames; ++i) {
        // Looks at the flag at frames 0, 2048, 4096 and so on, which keeps a long copy cancellable
        // without an atomic load for every frame.
        if (i % 2048 == 0 && cancel->load())
          return nullptr;
        const auto frame = settings.trimStart + i;
        const double left = audio->sampleAt(frame, 0);
        // A mono sound uses its one channel for both sides, so half the sum gives the sound itself
        // and half the difference gives silence. With left 0.8 and right 0.2 the two come to 0.5
        // and 0.3.
        const double right = stereo ? audio->sampleAt(frame, 1) : left;
        const double value = band.channel == 1   ? left
                             : band.channel == 2 ? right
                             : band.channel == 3 ? (left + right) * 0.5
                                                 : (left - right) * 0.5;
        mono[static_cast<std::size_t>(i)] = static_cast<float>(value);
      }
      // From here on the local pointer means the mono copy; the session's source is not changed.
      audio = std::make_shared<const engine::DecodedAudio>(audio->sampleRate(), 1, std::move(mono));
      // The copy stays in memory during the bounce, so it is charged to the budget. This cannot
      // wrap below zero, because the size was compared with the budget above.
      budget -= static_cast<std::uint64_t>(audio->samples().size()) * 4;
      // The copy already starts at the trim start and stops at its end. Keeping the old trim would
      // cut the sound a second time.
      settings.trimStart = 0;
      settings.trimEnd.reset();
      // The fades were checked against the trimmed length, which stays.
    }
    // Replaces the whole equalizer with one band that keeps just the chosen band's frequency and
    // q. Its gain and dynamics and all other bands drop out of the render.
    domain::SampleEqualizerSettings pass;
    pass.bands[0].enabled = true;
    pass.bands[0].shape = 6;
    pass.bands[0].frequency = band.frequency;
    pass.bands[0].q = band.q;
    settings.equalizer = pass;
  }
  if (cancel->load())
    return nullptr;
  // The trim and the equalizer may have been assigned directly above, so the settings go through
  // the constructor once more.
  settings = validated(settings);
  auto rendered = std::make_shared<const engine::DecodedAudio>(
      engine::bounceLivePitchTime(*audio, settings, budget, 28, cancel.get(), tempo, activity));
  // A bounce that was interrupted must not be converted or played.
  if (cancel->load())
    return nullptr;
  if (rendered->sampleRate() == rate)
    return rendered;
  // Counts samples over all channels. The render and its converted copy exist side by side, so the
  // conversion may use what the render leaves: with a budget of 10,000,000 bytes and a render of
  // 4,000,000, that is 6,000,000.
  const auto bytes = static_cast<std::uint64_t>(rendered->samples().size()) * 4;
  if (bytes > budget)
    throw std::length_error(equalizerBudgetText);
  engine::SampleConversionLimits limits;
  limits.outputBytes = budget - bytes;
  // Captures the shared pointer by value, so the flag lives as long as the limits do.
  limits.cancelled = [cancel] { return cancel->load(); };
  const engine::PreparedSample converted(sampleId, rendered, rate, std::move(limits));
  return converted.prepared();
}

} // namespace

// Decides whether what is heard is what was asked for. The loop flag is part of it, so switching
// the loop alone counts as a new request.
bool Session::EqualizerListenRequest::operator==(const EqualizerListenRequest& other) const {
  return settings == other.settings && soloBand == other.soloBand && loop == other.loop;
}

// The live path plays the source frames as they are and adds just trim, gain and equalizer.
// Reverse, effects, fades, pitch, a time other than 1000 permille, dynamic bands, a solo band or a
// differing sample rate therefore lead to a render.
bool Session::equalizerListenLiveEligible(const domain::SampleEditSettings& settings,
                                          std::optional<std::uint64_t> soloBand,
                                          const engine::DecodedAudio& sound) const {
  return !soloBand && sound.sampleRate() == static_cast<std::uint32_t>(preparing.preparedRate()) && !settings.reverse &&
         !settings.effects.isActive() && settings.pitchCents == 0 && settings.timePermille == 1000 &&
         settings.fadeIn == 0 && settings.fadeOut == 0 && !anyDynamicActive(settings.equalizer);
}

// Compares what was captured at the start of the listen with the present state. False means that
// the audition no longer belongs to what the user is editing, and the callers that find a running
// listen in this state stop it.
bool Session::equalizerListenCurrent() const {
  if (!equalizerListenRequest || equalizerListenSource == nullptr)
    return false;
  if (!editView.isPageShown() || currentPad != equalizerListenPad || !hostedRecallCurrent())
    return false;
  // The generation is compared as well as the rate, because an output can be replaced by another
  // one at the same rate.
  if (!engineOutputReady() || preparing.preparedRate() != static_cast<int>(equalizerListenRate) ||
      engineOutputRate() != static_cast<int>(equalizerListenRate) || engineOutputGeneration() != equalizerListenOutput)
    return false;
  if (!equalizerListenKit || !(*equalizerListenKit == currentState->kit.id()))
    return false;
  // A preparation that blocks ends the listen; a non-blocking one may run beside it.
  if (preparing.inFlight() && !preparing.nonBlocking())
    return false;
  // stopEqualizerPreview sets the pad to -1 and clears the request with it, so the first test in
  // this method keeps -1 from being used as an index.
  const auto index = static_cast<std::size_t>(equalizerListenPad);
  if (!preparedPads[index] || !currentState->padHoldsSound(equalizerListenPad) ||
      currentState->samples[index]->audio != equalizerListenSource || !equalizerListenSample ||
      !(*equalizerListenSample == currentState->samples[index]->source.id()))
    return false;
  const auto& effects = equalizerListenRequest->settings.effects;
  // Compares the resulting effect settings rather than the tempos, so a tempo change that leaves
  // them equal does not interrupt the listen.
  if (tempoSynced(effects) && !(domain::effectiveEffectSettings(effects, equalizerListenTempo) ==
                                domain::effectiveEffectSettings(effects, effectTempo())))
    return false;
  return withoutEqualizer(currentState->kit.pad(index).layers().front().edit()) == equalizerListenBaseline;
}

// True when another audition has taken over or the engine no longer plays our sound. Before the
// first render is installed there is no sound to ask about, so the session number alone decides.
bool Session::equalizerAuditionLost() {
  return audio->auditionSession() != equalizerListenAuditionSerial ||
         (equalizerListenAudio != nullptr && !audio->isAuditionSource(equalizerListenAudio, nullptr));
}

// Called again for each change of the edit. The first call captures the state the listen depends
// on; later calls keep it and replace the request, unless the listen has to start afresh.
void Session::startEqualizerListen(domain::SampleEditSettings settings, std::optional<std::uint64_t> soloBand,
                                   bool loop) {
  auto lock = lockEngineState();
  const int pad = currentPad;
  const auto index = static_cast<std::size_t>(pad);
  // The solo index is compared with the band count before it is used on the array, so the order of
  // the last two tests matters.
  const bool refused = !hostedRecallCurrent() || !editView.isPageShown() || !engineOutputReady() ||
                       engineOutputRate() != preparing.preparedRate() ||
                       (preparing.inFlight() && !preparing.nonBlocking()) || !preparedPads[index] ||
                       !currentState->padHoldsSound(pad) ||
                       (soloBand && (*soloBand >= domain::SampleEqualizerSettings::bandCount ||
                                     !settings.equalizer.bands[static_cast<std::size_t>(*soloBand)].enabled));
  if (refused) {
    // A refused request also ends a listen that is already running, so the old settings do not
    // play on.
    stopEqualizerPreview();
    return;
  }
  const auto sound = currentState->samples[index]->audio;
  try {
    // The constructor checks the values by themselves; validateForSource then checks them against
    // the length of this sound.
    settings = validated(settings);
    settings.validateForSource(sound->frameCount());
  } catch (const std::exception& error) {
    stopEqualizerPreview();
    setStatus(juce::String::fromUTF8(error.what()), true);
    return;
  }
  const bool live = equalizerListenLiveEligible(settings, soloBand, *sound);

  // A running live listen takes a new equalizer and loop flag but no new trim range, so a changed
  // trim needs a restart, as does a change of path. A rendered listen gets its new trim from the
  // next render.
  if (equalizerListenRequest &&
      (live != equalizerListenLive || (live && (settings.trimStart != equalizerListenRequest->settings.trimStart ||
                                                settings.trimEnd != equalizerListenRequest->settings.trimEnd))))
    stopEqualizerPreview();
  // Tests the request again, since the stop above may have cleared it.
  if (equalizerListenRequest && (!equalizerListenCurrent() || equalizerAuditionLost()))
    stopEqualizerPreview();

  // Captured once per listen. The cancel flag is a new object because the jobs of an earlier
  // listen still hold theirs, which has been set, and the higher generation makes their results
  // stale.
  if (!equalizerListenRequest) {
    equalizerListenSource = sound;
    equalizerListenSample = currentState->samples[index]->source.id();
    equalizerListenKit = currentState->kit.id();
    equalizerListenBaseline = withoutEqualizer(currentState->kit.pad(index).layers().front().edit());
    equalizerListenTempo = effectTempo();
    equalizerListenPad = pad;
    equalizerListenRate = static_cast<std::uint32_t>(preparing.preparedRate());
    equalizerListenOutput = engineOutputGeneration();
    equalizerListenAuditionSerial = audio->auditionSession();
    equalizerPreviewCancel = std::make_shared<std::atomic<bool>>(false);
    ++equalizerPreviewGeneration;
  }
  const EqualizerListenRequest request{settings, soloBand, loop};
  // Stored before any render is queued, because prepareEqualizerPreview reads the request from
  // here.
  equalizerListenRequest = request;
  if (editView.listenReports().previewPending)
    editView.listenReports().previewPending(true);

  if (!live) {
    prepareEqualizerPreview();
    return;
  }
  // Already playing exactly this, so the equalizer is not replaced.
  if (equalizerListenLive && equalizerHeardRequest && *equalizerHeardRequest == request)
    return;
  try {
    // The gain is in thousandths: 500 becomes a factor of 0.5.
    auto equalizer = std::make_unique<engine::LiveEqualizer>(
        engine::makeLiveEqualizer(settings.equalizer, static_cast<std::uint32_t>(preparing.preparedRate()),
                                  sound->channelCount(), settings.gain / 1000.0));
    bool started = false;
    // While live, the sound keeps its place in the engine and just the equalizer and loop flag are
    // handed over. Otherwise the trimmed range of the raw sound is started, provided the output is
    // still the captured one.
    if (equalizerListenLive) {
      started = audio->startEqualizerListen(equalizerListenAudio, std::move(equalizer), loop);
    } else if (engineOutputGeneration() == equalizerListenOutput) {
      started = audio->startEditPreview(sound, audio->auditionGeneration(), settings.trimStart,
                                        settings.trimEnd.value_or(sound->frameCount()), loop, std::move(equalizer));
    }
    if (!started) {
      stopEqualizerPreview();
      return;
    }
  } catch (const std::exception& error) {
    stopEqualizerPreview();
    setStatus("Could not preview equalizer: " + juce::String::fromUTF8(error.what()), true);
    return;
  }
  // Set after the engine has accepted the sound, so a failure above leaves nothing marked as
  // heard.
  equalizerListenLive = true;
  equalizerListenAudio = sound;
  equalizerHeardRequest = request;
  // Starting may change the session number. Without reading it again the next poll could take our
  // own audition for a foreign one.
  equalizerListenAuditionSerial = audio->auditionSession();
  if (editView.listenReports().listening)
    editView.listenReports().listening(false);
  if (editView.listenReports().activity)
    editView.listenReports().activity(nullptr);
}

// Keeps at most one render pending. Requests that arrive meanwhile just replace the stored one,
// and installEqualizerPreview calls this again when it is done. If B and C arrive while A renders,
// C is rendered next and B is skipped.
void Session::prepareEqualizerPreview() {
  if (equalizerPreviewPending || !equalizerListenCurrent() ||
      (equalizerHeardRequest && equalizerListenRequest && *equalizerHeardRequest == *equalizerListenRequest))
    return;
  equalizerPreviewPending = true;
  if (editView.listenReports().listening)
    editView.listenReports().listening(true);
  editView.showProcessing(true);
  // The session owns the result while the job fills it. Dropping this pointer is enough to discard
  // a result that has not been installed.
  equalizerPreviewResult = std::make_shared<EqualizerPreviewResult>();

  // The job carries copies of all it needs, so the worker does not read session members that may
  // change meanwhile.
  EqualizerPreviewJob job;
  job.source = equalizerListenSource;
  job.sampleId = equalizerListenSample;
  job.request = *equalizerListenRequest;
  job.rate = equalizerListenRate;
  job.generation = equalizerPreviewGeneration;
  job.cancel = equalizerPreviewCancel;
  job.tempo = equalizerListenTempo;
  job.result = equalizerPreviewResult;
  job.live = collectLiveAudioReferences();
  job.budget = liveAudioBudget;
  job.processingCap = processingThreadCap;
  // The session may be gone before the job ends. The worker passes this reference on, and it is
  // resolved on the message thread.
  juce::WeakReference<Session> self(this);
  threads.equalizerPreviews().addJob(
      [self, job = std::move(job)]() mutable { runEqualizerPreviewJob(self, std::move(job)); });
}

// Runs on a worker thread without a session to rely on. Failures become text in the result, since
// an exception has nobody to catch it there.
void Session::runEqualizerPreviewJob(juce::WeakReference<Session> session, EqualizerPreviewJob job) {
  auto& result = *job.result;
  try {
    ProcessingThreadCap cap(job.processingCap);
    const auto remaining = remainingLiveAudio(job.live, {job.source}, job.budget, equalizerBudgetText);
    std::optional<engine::AudioProcessingMemory::Scoped> reservation;
    std::shared_ptr<engine::EqualizerActivity> activity;
    const auto& equalizer = job.request.settings.equalizer;
    // Activity is recorded just for a full equalizer with a moving band. A solo render has its
    // bands replaced, so there would be nothing to record.
    if (!job.request.soloBand && !equalizer.bypass && anyDynamicActive(equalizer)) {
      reservation.emplace(sizeof(engine::EqualizerActivity), "Preparing equalizer dynamic activity");
      activity = std::make_shared<engine::EqualizerActivity>();
      activity->reset();
    }
    result.audio = prepareEqualizerAudition(job.source, *job.sampleId, job.request.settings, job.request.soloBand,
                                            job.rate, remaining, job.tempo, job.cancel, activity.get());
    if (activity != nullptr) {
      // Passes the activity on if it holds at least one entry or one finite level; otherwise the
      // view is told that there is none.
      bool finite = false;
      for (float level : activity->levelDb)
        finite = finite || std::isfinite(level);
      if (activity->count > 0 || finite)
        result.activity = std::move(activity);
    }
  } catch (const std::exception& error) {
    result.error = juce::String::fromUTF8(error.what());
  }
  // stopEqualizerPreview set the flag and has already cleared the pending state, so neither a
  // result nor an error needs to be reported.
  if (job.cancel->load())
    return;
  std::weak_ptr<EqualizerPreviewResult> weakResult = job.result;
  // Leaves the session as the owner, so a stop before the callback frees the rendered audio at
  // once. The local reference to the result must not be used after this.
  job.result.reset();
  juce::MessageManager::callAsync(
      [session, weakResult, request = job.request, generation = job.generation, cancel = job.cancel]() {
        if (auto* self = session.get())
          self->installEqualizerPreview(weakResult, request, generation, cancel);
      });
}

// Runs on the message thread and puts a finished render into the audition, then queues the next
// one if the request has changed since.
void Session::installEqualizerPreview(const std::weak_ptr<EqualizerPreviewResult>& weakResult,
                                      const EqualizerListenRequest& request, std::uint64_t generation,
                                      const CancelFlag& cancel) {
  const auto result = weakResult.lock();
  if (cancel->load() || result == nullptr)
    return;
  auto lock = lockEngineState();
  // The pending state may belong to a newer listen by now, so it is left alone.
  if (generation != equalizerPreviewGeneration)
    return;
  equalizerPreviewResult.reset();
  // Must be cleared before the call at the end, which would otherwise return without queuing
  // anything.
  equalizerPreviewPending = false;
  if (editView.listenReports().listening)
    editView.listenReports().listening(false);
  editView.showProcessing(false);
  if (!equalizerListenCurrent() || audio->auditionSession() != equalizerListenAuditionSerial) {
    stopEqualizerPreview();
    return;
  }
  if (result->audio != nullptr && result->error.isEmpty()) {
    try {
      // Other audio may have been loaded while this was rendering, so the budget is checked again
      // before the result is kept.
      remainingLiveAudio(collectLiveAudioReferences(), {result->audio}, liveAudioBudget, equalizerBudgetText);
    } catch (const std::exception& error) {
      result->error = juce::String::fromUTF8(error.what());
    }
  }
  if (result->audio == nullptr || result->error.isNotEmpty()) {
    // A result with neither audio nor error text stops the listen without a message.
    const auto error = result->error;
    stopEqualizerPreview();
    if (error.isNotEmpty())
      setStatus("Could not preview equalizer: " + error, true);
    return;
  }
  // A listen that is already sounding has its audio exchanged; the first render starts a new
  // audition. It passes 0, 0 instead of the trim points, since the render already begins at the
  // trim start.
  const bool played =
      equalizerListenAudio != nullptr
          ? engineOutputGeneration() == equalizerListenOutput &&
                audio->swapAuditionAudio(equalizerListenAudio, result->audio, audio->auditionGeneration(), request.loop)
          : engineOutputGeneration() == equalizerListenOutput &&
                audio->startEditPreview(result->audio, audio->auditionGeneration(), 0, 0, request.loop, nullptr);
  if (!played) {
    stopEqualizerPreview();
    return;
  }
  equalizerListenAuditionSerial = audio->auditionSession();
  equalizerListenAudio = result->audio;
  equalizerListenActivity = result->activity;
  if (editView.listenReports().activity)
    editView.listenReports().activity(equalizerListenActivity);
  if (equalizerListenActivity != nullptr && !request.soloBand && editView.listenReports().spectra)
    editView.listenReports().spectra(request.settings.equalizer, equalizerListenActivity->levelDb);
  // Holds weak references, so the list does not keep old renders alive. Expired entries are
  // removed here, or each new render would make it longer.
  std::erase_if(retainedWorkspaceAudio, [](const auto& weak) { return weak.expired(); });
  retainedWorkspaceAudio.push_back(result->audio);
  // Records the request this audio was rendered from, not the newest one. The call below compares
  // the two and renders again if they differ.
  equalizerHeardRequest = request;
  prepareEqualizerPreview();
}

// Called on each heartbeat. It ends a listen that has gone stale and otherwise translates the
// playhead into a position in the source for the view.
void Session::pollEqualizerPreview() {
  auto lock = lockEngineState();
  if (!equalizerListenRequest)
    return;
  if (!equalizerListenCurrent() || equalizerAuditionLost()) {
    stopEqualizerPreview();
    return;
  }
  if (editView.listenReports().previewPending)
    editView.listenReports().previewPending(true);
  // The first render has not been installed yet, so there is no position to show.
  if (equalizerListenAudio == nullptr || !equalizerHeardRequest)
    return;
  const double p = static_cast<double>(audio->auditionPlayhead());
  const double n = static_cast<double>(equalizerListenSource->frameCount());
  // The live path plays the source itself at its own rate, so the playhead needs no conversion:
  // frame 11025 of 44100 is 0.25.
  if (equalizerListenLive) {
    if (const auto levels = audio->takeEqualizerListenLevels(equalizerListenAudio);
        levels && editView.listenReports().levels)
      editView.listenReports().levels(levels->first, levels->second);
    if (editView.listenReports().playPosition)
      editView.listenReports().playPosition(p / n);
    return;
  }
  const auto& heard = equalizerHeardRequest->settings;
  const auto sourceRate = static_cast<std::uint64_t>(equalizerListenSource->sampleRate());
  const double end = static_cast<double>(heard.trimEnd.value_or(equalizerListenSource->frameCount()));
  const double span = end - static_cast<double>(heard.trimStart);
  // Milliseconds to source frames, rounded to the nearest: 5 ms at 44100 Hz is 220.5 frames, and
  // (220500 + 500) / 1000 gives 221.
  const double shift =
      static_cast<double>((static_cast<std::uint64_t>(heard.effects.shiftMilliseconds) * sourceRate + 500) / 1000);
  // Goes back from a frame of the render to a frame of the trimmed source: undo the rate
  // conversion, then the stretch, then the shift. With p 48000 at 48000 Hz, a 44100 Hz source,
  // 2000 permille and a shift of 441, it is 44100, then 22050, then 21609.
  const double x = p * static_cast<double>(sourceRate) / equalizerListenRate * 1000.0 / heard.timePermille - shift;
  if (editView.listenReports().bandActivity) {
    if (equalizerListenActivity != nullptr) {
      std::array<float, domain::SampleEqualizerSettings::bandCount> values{};
      equalizerListenActivity->valueAt(x, values.data());
      editView.listenReports().bandActivity(heard.equalizer, values);
    } else {
      editView.listenReports().bandActivity(heard.equalizer, std::nullopt);
    }
  }
  // x is negative while the shift plays and can pass the span in an effect tail, so the marker is
  // held at the ends. The band activity above gets the unclamped value.
  const double c = std::clamp(x, 0.0, span);
  // Reversed sound is counted back from the trim end. With a trim of 1000 to 5000 and c at 1000,
  // the marker stands at frame 2000 forwards and 4000 in reverse.
  if (editView.listenReports().playPosition)
    editView.listenReports().playPosition((heard.reverse ? end - c : static_cast<double>(heard.trimStart) + c) / n);
  // Progress is measured against the length of the render, with its stretch and tail, not that of
  // the source.
  if (editView.listenReports().progress)
    editView.listenReports().progress(p / static_cast<double>(equalizerListenAudio->frameCount()));
}

// Returns the session to having no listen. Callers here may already hold the engine lock, so it
// has to allow nesting on one thread.
void Session::stopEqualizerPreview() {
  auto lock = lockEngineState();
  const bool sameAudition = audio->auditionSession() == equalizerListenAuditionSerial;
  // Fetches the last levels while the request and sound are still set, since they cannot be asked
  // for afterwards.
  if (equalizerListenLive && equalizerListenCurrent() && sameAudition)
    if (const auto levels = audio->takeEqualizerListenLevels(equalizerListenAudio);
        levels && editView.listenReports().levels)
      editView.listenReports().levels(levels->first, levels->second);
  // Stops the worker, which holds its own share of the flag. The generation below then turns away
  // a callback that is already queued.
  if (equalizerPreviewCancel != nullptr)
    equalizerPreviewCancel->store(true);
  ++equalizerPreviewGeneration;
  const bool wasPending = equalizerPreviewPending;
  equalizerPreviewPending = false;
  equalizerListenLive = false;
  if (editView.listenReports().listening)
    editView.listenReports().listening(false);
  if (wasPending)
    editView.showProcessing(false);
  equalizerPreviewResult.reset();
  equalizerListenRequest.reset();
  equalizerHeardRequest.reset();
  // If another audition has taken over, it is left playing.
  if (equalizerListenAudio != nullptr && sameAudition)
    audio->stopEqualizerListen(equalizerListenAudio);
  equalizerListenAudio.reset();
  equalizerListenActivity.reset();
  equalizerListenSource.reset();
  equalizerListenSample.reset();
  equalizerListenKit.reset();
  equalizerPreviewCancel.reset();
  equalizerListenPad = -1;
  // The views are emptied after the state is cleared, so a poll that follows returns early and
  // does not fill them again.
  if (editView.listenReports().previewPending)
    editView.listenReports().previewPending(false);
  if (editView.listenReports().activity)
    editView.listenReports().activity(nullptr);
  if (editView.listenReports().bandActivity)
    editView.listenReports().bandActivity({}, std::nullopt);
  if (editView.listenReports().progress)
    editView.listenReports().progress(std::nullopt);
  if (editView.listenReports().playPosition)
    editView.listenReports().playPosition(std::nullopt);
}

} // namespace sorvane::prototype::workspace
