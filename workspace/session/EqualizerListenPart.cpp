/*
 * Plays an unapplied equalizer setting on the current pad. `start` checks the request, takes a
 * snapshot of what it depends on, and either plays the source through a live equalizer or has a
 * background job render the edited sound. The job posts its result to the message thread, where
 * `install` plays it and asks for another render if the request has moved on. `poll` reports
 * levels and positions and ends the listen once the snapshot no longer matches the session. `stop`
 * clears the shared state and raises the cancel flag that the job watches.
 */
#include "workspace/session/EqualizerListenPart.h"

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

// Decides both whether the live path is open and whether a render records band activity. A dynamic
// band with a range of 0 counts as static for both.
bool dynamicActive(const domain::SampleEqualizerBand& band) {
  return band.enabled && !band.bypass && band.hasGainShape() && band.dynamic && band.range != 0;
}

bool anyDynamicActive(const domain::SampleEqualizerSettings& equalizer) {
  for (const auto& band : equalizer.bands)
    if (dynamicActive(band))
      return true;
  return false;
}

// Lets two edits be compared on everything but the equalizer, so a change of the applied equalizer
// alone still matches `baseline`.
domain::SampleEditSettings withoutEqualizer(domain::SampleEditSettings edit) {
  edit.equalizer = {};
  return edit;
}

// Builds the settings anew from their fields, so values assigned directly, such as the equalizer
// of a band listen, pass through the constructor before they are rendered.
domain::SampleEditSettings validated(const domain::SampleEditSettings& s) {
  return {s.trimStart,  s.trimEnd,    s.fadeIn,  s.fadeOut,      s.gain,      s.reverse,
          s.pitchCents, s.normalized, s.effects, s.timePermille, s.equalizer, static_cast<std::uint8_t>(s.engine)};
}

// The tempo matters only when a synced delay or echo is heard. With the effects bypassed or at 0
// percent, a tempo change need not end the listen.
bool tempoSynced(const domain::SampleEffectSettings& effects) {
  if (effects.bypassed)
    return false;
  return (effects.delaySync && !effects.delayBypassed && effects.delayPercent != 0) ||
         (effects.echoSync && !effects.echoBypassed && effects.echoPercent != 0);
}

constexpr const char* equalizerBudgetText = "Equalizer preview exceeds the sound memory budget.";

// Renders the edited sound, or one band of it, at `rate`; null means cancelled. `budget` is the
// number of bytes left for new audio and shrinks with each copy held meanwhile. Exceeding it
// throws, which `runJob` turns into an error text.
std::shared_ptr<const engine::DecodedAudio>
prepareEqualizerAudition(std::shared_ptr<const engine::DecodedAudio> audio, const domain::SampleId& sampleId,
                         domain::SampleEditSettings settings, std::optional<std::uint64_t> soloBand, std::uint32_t rate,
                         std::uint64_t budget, const std::optional<double>& tempo,
                         const std::shared_ptr<std::atomic<bool>>& cancel, engine::EqualizerActivity* activity) {
  if (soloBand) {
    const auto band = settings.equalizer.bands.at(static_cast<std::size_t>(*soloBand));
    if (!band.enabled)
      throw std::invalid_argument("Choose an equalizer band to listen to.");
    // Any other channel value skips this block, and the band is heard on the sound's own channels.
    if (band.channel >= 1 && band.channel <= 4) {
      // One channel of the trimmed range, as a mono sound.
      const std::uint64_t end = settings.trimEnd.value_or(audio->frameCount());
      const std::uint64_t frames = end - settings.trimStart;
      if (frames * 4 > budget)
        throw std::length_error("Band listen exceeds the sound memory budget.");
      engine::AudioProcessingMemory::Scoped reservation(engine::AudioProcessingMemory::reservationBytes(frames * 4),
                                                        "Preparing equalizer band listen");
      std::vector<float> mono(static_cast<std::size_t>(frames));
      const bool stereo = audio->channelCount() == 2;
      for (std::uint64_t i = 0; i < frames; ++i) {
        // Reading the flag every 2048 frames keeps a long extraction quick to cancel without an
        // atomic load for each frame.
        if (i % 2048 == 0 && cancel->load())
          return nullptr;
        const auto frame = settings.trimStart + i;
        const double left = audio->sampleAt(frame, 0);
        // A mono sound stands in for both sides, so channel 4 gives silence there. With left 0.6
        // and right 0.2, channel 3 gives 0.4 and channel 4 gives 0.2.
        const double right = stereo ? audio->sampleAt(frame, 1) : left;
        const double value = band.channel == 1   ? left
                             : band.channel == 2 ? right
                             : band.channel == 3 ? (left + right) * 0.5
                                                 : (left - right) * 0.5;
        mono[static_cast<std::size_t>(i)] = static_cast<float>(value);
      }
      audio = std::make_shared<const engine::DecodedAudio>(audio->sampleRate(), 1, std::move(mono));
      // The mono copy stays alive through the render, so its bytes come off the budget. The size
      // check above keeps this unsigned subtraction from wrapping.
      budget -= static_cast<std::uint64_t>(audio->samples().size()) * 4;
      // The copy already begins at the old trim start and ends at the old trim end; keeping the
      // trim would cut it twice.
      settings.trimStart = 0;
      settings.trimEnd.reset();
      // The fades were checked against the trimmed length, which stays.
    }
    // Only the frequency and q of the chosen band carry over. Its gain and the other bands are
    // left out, while the rest of the edit still applies.
    domain::SampleEqualizerSettings pass;
    pass.bands[0].enabled = true;
    pass.bands[0].shape = 6;
    pass.bands[0].frequency = band.frequency;
    pass.bands[0].q = band.q;
    settings.equalizer = pass;
  }
  if (cancel->load())
    return nullptr;
  settings = validated(settings);
  auto rendered = std::make_shared<const engine::DecodedAudio>(
      engine::bounceLivePitchTime(*audio, settings, budget, 28, cancel.get(), tempo, activity));
  if (cancel->load())
    return nullptr;
  if (rendered->sampleRate() == rate)
    return rendered;
  const auto bytes = static_cast<std::uint64_t>(rendered->samples().size()) * 4;
  // Has to come before the subtraction below, which is unsigned and would wrap to a huge limit.
  if (bytes > budget)
    throw std::length_error(equalizerBudgetText);
  engine::SampleConversionLimits limits;
  // The rendered sound stays in memory while it is converted, so the converted copy gets what is
  // left: with a budget of 100 MB and a render of 30 MB, that is 70 MB.
  limits.outputBytes = budget - bytes;
  limits.cancelled = [cancel] { return cancel->load(); };
  const engine::PreparedSample converted(sampleId, rendered, rate, std::move(limits));
  return converted.prepared();
}

} // namespace

const EditPreviewsPart& EqualizerListenPart::view() const {
  return editPreviews;
}

// Equality tells whether what is heard is still what is wanted, which lets `start` and
// `prepareRender` skip needless work.
bool EqualizerListenPart::Request::operator==(const Request& other) const {
  return settings == other.settings && soloBand == other.soloBand && loop == other.loop;
}

// The live path plays the source itself with trim, gain and equalizer applied on the way, so
// reversal, effects, pitch, time, fades or an active dynamic band call for a render. The rates
// must match because nothing converts the source here. A `timePermille` of 1000 leaves the length
// unchanged.
bool EqualizerListenPart::liveEligible(const domain::SampleEditSettings& settings,
                                       std::optional<std::uint64_t> soloBand, const engine::DecodedAudio& sound) const {
  return !soloBand && sound.sampleRate() == static_cast<std::uint32_t>(shared.preparations().preparedRate()) &&
         !settings.reverse && !settings.effects.isActive() && settings.pitchCents == 0 &&
         settings.timePermille == 1000 && settings.fadeIn == 0 && settings.fadeOut == 0 &&
         !anyDynamicActive(settings.equalizer);
}

// Whether the session still matches the snapshot that `start` took. False also when no listen
// runs, so callers need no separate check.
bool EqualizerListenPart::current() const {
  if (!listenRequest || listenSource == nullptr)
    return false;
  if (!view().isPageShown() || shared.currentPad() != listenPad || !hosting.recallCurrent())
    return false;
  if (!shared.engineOutputReady() || shared.preparations().preparedRate() != static_cast<int>(listenRate) ||
      shared.engineOutputRate() != static_cast<int>(listenRate) || shared.engineOutputGeneration() != listenOutput)
    return false;
  if (!listenKit || !(*listenKit == shared.state()->kit.id()))
    return false;
  // A blocking preparation ends the listen; one that runs beside it does not.
  if (shared.preparations().inFlight() && !shared.preparations().nonBlocking())
    return false;
  const auto index = static_cast<std::size_t>(listenPad);
  // The audio is compared by pointer, so a pad reloaded with equal content still counts as another
  // source.
  if (!preparedAudio.pads()[index] || !shared.state()->padHoldsSound(listenPad) ||
      shared.state()->samples[index]->audio != listenSource || !listenSample ||
      !(*listenSample == shared.state()->samples[index]->source.id()))
    return false;
  const auto& effects = listenRequest->settings.effects;
  // Compares the effects as they resolve at the two tempos, not the tempos themselves, so a tempo
  // change that leaves the result equal keeps the listen.
  if (tempoSynced(effects) && !(domain::effectiveEffectSettings(effects, listenTempo) ==
                                domain::effectiveEffectSettings(effects, sampleEdits.effectTempo())))
    return false;
  return withoutEqualizer(shared.state()->kit.pad(index).layers().front().edit()) == baseline;
}

// Tells whether another audition has taken over. Until the first render plays, `listenAudio` is
// null and only the session serial can show it.
bool EqualizerListenPart::auditionLost() const {
  return shared.engine().auditionSession() != listenAuditionSerial ||
         (listenAudio != nullptr && !shared.engine().isAuditionSource(listenAudio, nullptr));
}

// Begins a listen or updates the running one, so it can be called for each move of a control.
// Every refusal or failure ends in `stop`, leaving no listen half set up.
void EqualizerListenPart::start(domain::SampleEditSettings settings, std::optional<std::uint64_t> soloBand, bool loop) {
  auto lock = shared.lockEngineState();
  const int pad = shared.currentPad();
  const auto index = static_cast<std::size_t>(pad);
  // The solo index is compared with `bandCount` before it is used to reach the band.
  const bool refused = !hosting.recallCurrent() || !view().isPageShown() || !shared.engineOutputReady() ||
                       shared.engineOutputRate() != shared.preparations().preparedRate() ||
                       (shared.preparations().inFlight() && !shared.preparations().nonBlocking()) ||
                       !preparedAudio.pads()[index] || !shared.state()->padHoldsSound(pad) ||
                       (soloBand && (*soloBand >= domain::SampleEqualizerSettings::bandCount ||
                                     !settings.equalizer.bands[static_cast<std::size_t>(*soloBand)].enabled));
  if (refused) {
    stop();
    return;
  }
  const auto sound = shared.state()->samples[index]->audio;
  try {
    settings = validated(settings);
    settings.validateForSource(sound->frameCount());
  } catch (const std::exception& error) {
    stop();
    shared.setStatus(juce::String::fromUTF8(error.what()), true);
    return;
  }
  const bool live = liveEligible(settings, soloBand, *sound);

  // A live audition was started with fixed trim points, so new ones need a fresh start, as does a
  // switch between live and rendered. A rendered listen plays on and takes new trim points with
  // its next render.
  if (listenRequest && (live != listenLive || (live && (settings.trimStart != listenRequest->settings.trimStart ||
                                                        settings.trimEnd != listenRequest->settings.trimEnd))))
    stop();
  // Stopping clears `listenRequest`, so the block below takes a new snapshot instead of carrying
  // on with a stale one.
  if (listenRequest && (!current() || auditionLost()))
    stop();

  // The snapshot belongs to the whole listen, and later requests reuse it. The new cancel flag and
  // generation set this listen apart from a render of an earlier one that may still be running.
  if (!listenRequest) {
    listenSource = sound;
    listenSample = shared.state()->samples[index]->source.id();
    listenKit = shared.state()->kit.id();
    baseline = withoutEqualizer(shared.state()->kit.pad(index).layers().front().edit());
    listenTempo = sampleEdits.effectTempo();
    listenPad = pad;
    listenRate = static_cast<std::uint32_t>(shared.preparations().preparedRate());
    listenOutput = shared.engineOutputGeneration();
    listenAuditionSerial = shared.engine().auditionSession();
    renderCancel = std::make_shared<std::atomic<bool>>(false);
    ++renderGeneration;
  }
  const Request request{settings, soloBand, loop};
  // Stored even while a render is running; `install` leads back to `prepareRender`, which compares
  // against it to see whether another render is due.
  listenRequest = request;
  if (view().listenReports().previewPending)
    view().listenReports().previewPending(true);

  if (!live) {
    prepareRender();
    return;
  }
  if (listenLive && heardRequest && *heardRequest == request)
    return;
  try {
    // The gain is in thousandths: 500 becomes a factor of 0.5.
    auto equalizer = std::make_unique<engine::LiveEqualizer>(
        engine::makeLiveEqualizer(settings.equalizer, static_cast<std::uint32_t>(shared.preparations().preparedRate()),
                                  sound->channelCount(), settings.gain / 1000.0));
    bool started = false;
    // A running live audition gets the new equalizer on the audio it already plays; otherwise the
    // source is started between its trim points.
    if (listenLive) {
      started = shared.engine().startEqualizerListen(listenAudio, std::move(equalizer), loop);
    } else if (shared.engineOutputGeneration() == listenOutput) {
      started =
          shared.engine().startEditPreview(sound, shared.engine().auditionGeneration(), settings.trimStart,
                                           settings.trimEnd.value_or(sound->frameCount()), loop, std::move(equalizer));
    }
    if (!started) {
      stop();
      return;
    }
  } catch (const std::exception& error) {
    stop();
    shared.setStatus("Could not preview equalizer: " + juce::String::fromUTF8(error.what()), true);
    return;
  }
  // Recorded only once the engine has accepted the sound, because `stop` goes by `listenAudio` to
  // decide whether there is an audition to end.
  listenLive = true;
  listenAudio = sound;
  heardRequest = request;
  listenAuditionSerial = shared.engine().auditionSession();
  if (view().listenReports().listening)
    view().listenReports().listening(false);
  if (view().listenReports().activity)
    view().listenReports().activity(nullptr);
}

// Keeps at most one render pending and always takes the latest request. If a control moves through
// A, B and C while A renders, A is installed and played, then C is rendered, and B is never
// rendered.
void EqualizerListenPart::prepareRender() {
  if (renderPending || !current() || (heardRequest && listenRequest && *heardRequest == *listenRequest))
    return;
  renderPending = true;
  if (view().listenReports().listening)
    view().listenReports().listening(true);
  view().showProcessing(true);
  // The part keeps an owning reference and the posted message only a weak one, so `stop` can
  // discard a result that will not be played.
  pendingResult = std::make_shared<Result>();

  // The job gets its own copies, since the part's fields can change on the message thread while it
  // runs.
  Job job;
  job.source = listenSource;
  job.sampleId = listenSample;
  job.request = *listenRequest;
  job.rate = listenRate;
  job.generation = renderGeneration;
  job.cancel = renderCancel;
  job.tempo = listenTempo;
  job.result = pendingResult;
  job.live = preparedAudio.liveReferences();
  job.budget = preparedAudio.budget();
  job.processingCap = preparedAudio.processingThreadCap();
  juce::WeakReference<EqualizerListenPart> self(this);
  threads.equalizerPreviews().addJob([self, job = std::move(job)]() mutable { runJob(self, std::move(job)); });
}

// Runs on the background pool and touches the part only through the message it posts. An exception
// must not leave the job, so it travels as text in the result.
void EqualizerListenPart::runJob(juce::WeakReference<EqualizerListenPart> part, Job job) {
  auto& result = *job.result;
  try {
    ProcessingThreadCap cap(job.processingCap);
    // What the live sounds and the source leave of the budget is the limit for the render.
    const auto remaining = remainingLiveAudio(job.live, {job.source}, job.budget, equalizerBudgetText);
    std::optional<engine::AudioProcessingMemory::Scoped> reservation;
    std::shared_ptr<engine::EqualizerActivity> activity;
    const auto& equalizer = job.request.settings.equalizer;
    // Activity is recorded only when a dynamic band can be heard; a band listen replaces the
    // equalizer with a single plain band and has none to show.
    if (!job.request.soloBand && !equalizer.bypass && anyDynamicActive(equalizer)) {
      reservation.emplace(sizeof(engine::EqualizerActivity), "Preparing equalizer dynamic activity");
      activity = std::make_shared<engine::EqualizerActivity>();
      activity->reset();
    }
    result.audio = prepareEqualizerAudition(job.source, *job.sampleId, job.request.settings, job.request.soloBand,
                                            job.rate, remaining, job.tempo, job.cancel, activity.get());
    if (activity != nullptr) {
      // A recording with no entries and no finite level is dropped, so the view is told there is
      // no activity instead of being given empty values.
      bool finite = false;
      for (float level : activity->levelDb)
        finite = finite || std::isfinite(level);
      if (activity->count > 0 || finite)
        result.activity = std::move(activity);
    }
  } catch (const std::exception& error) {
    result.error = juce::String::fromUTF8(error.what());
  }
  if (job.cancel->load())
    return;
  // Giving up the job's own reference leaves the part as the owner. If `stop` has run by then, the
  // result is freed and the message finds nothing to lock.
  std::weak_ptr<Result> weakResult = job.result;
  job.result.reset();
  juce::MessageManager::callAsync(
      [part, weakResult, request = job.request, generation = job.generation, cancel = job.cancel]() {
        // The weak reference is resolved here, on the message thread, because the part may be gone
        // before the message arrives.
        if (auto* self = part.get())
          self->install(weakResult, request, generation, cancel);
      });
}

// Takes a finished render on the message thread. A result from an ended listen is dropped before
// any state changes, since `renderPending` may by then belong to a newer listen.
void EqualizerListenPart::install(const std::weak_ptr<Result>& weakResult, const Request& request,
                                  std::uint64_t generation, const CancelFlag& cancel) {
  const auto result = weakResult.lock();
  if (cancel->load() || result == nullptr)
    return;
  auto lock = shared.lockEngineState();
  if (generation != renderGeneration)
    return;
  pendingResult.reset();
  renderPending = false;
  if (view().listenReports().listening)
    view().listenReports().listening(false);
  view().showProcessing(false);
  if (!current() || shared.engine().auditionSession() != listenAuditionSerial) {
    stop();
    return;
  }
  // The job measured the budget against the sounds alive when it was queued, so it is checked
  // again with those alive now.
  if (result->audio != nullptr && result->error.isEmpty()) {
    try {
      remainingLiveAudio(preparedAudio.liveReferences(), {result->audio}, preparedAudio.budget(), equalizerBudgetText);
    } catch (const std::exception& error) {
      result->error = juce::String::fromUTF8(error.what());
    }
  }
  // Missing audio without an error text ends the listen without a status message.
  if (result->audio == nullptr || result->error.isNotEmpty()) {
    const auto error = result->error;
    stop();
    if (error.isNotEmpty())
      shared.setStatus("Could not preview equalizer: " + error, true);
    return;
  }
  // The first render starts the audition and later ones are swapped into it. A rendered sound has
  // the trim already applied, so no trim points are passed on.
  const bool played = listenAudio != nullptr
                          ? shared.engineOutputGeneration() == listenOutput &&
                                shared.engine().swapAuditionAudio(listenAudio, result->audio,
                                                                  shared.engine().auditionGeneration(), request.loop)
                          : shared.engineOutputGeneration() == listenOutput &&
                                shared.engine().startEditPreview(result->audio, shared.engine().auditionGeneration(), 0,
                                                                 0, request.loop, nullptr);
  if (!played) {
    stop();
    return;
  }
  // Read again because starting or swapping may have changed the serial; with the old one,
  // `auditionLost` could take this audition for a foreign one.
  listenAuditionSerial = shared.engine().auditionSession();
  listenAudio = result->audio;
  listenActivity = result->activity;
  if (view().listenReports().activity)
    view().listenReports().activity(listenActivity);
  if (listenActivity != nullptr && !request.soloBand && view().listenReports().spectra)
    view().listenReports().spectra(request.settings.equalizer, listenActivity->levelDb);
  preparedAudio.dropExpired();
  preparedAudio.retain(result->audio);
  // This is the request that was rendered, not the latest one, so the call below can tell whether
  // the two differ.
  heardRequest = request;
  prepareRender();
}

// Called repeatedly while a listen runs. Until the first sound plays, it only checks that the
// listen still holds and reports it as pending.
void EqualizerListenPart::poll() {
  auto lock = shared.lockEngineState();
  if (!listenRequest)
    return;
  if (!current() || auditionLost()) {
    stop();
    return;
  }
  if (view().listenReports().previewPending)
    view().listenReports().previewPending(true);
  if (listenAudio == nullptr || !heardRequest)
    return;
  const double p = static_cast<double>(shared.engine().auditionPlayhead());
  const double n = static_cast<double>(listenSource->frameCount());
  // Live, the source itself is playing, so the playhead is already in source frames.
  if (listenLive) {
    if (const auto levels = shared.engine().takeEqualizerListenLevels(listenAudio);
        levels && view().listenReports().levels)
      view().listenReports().levels(levels->first, levels->second);
    if (view().listenReports().playPosition)
      view().listenReports().playPosition(p / n);
    return;
  }
  const auto& heard = heardRequest->settings;
  const auto sourceRate = static_cast<std::uint64_t>(listenSource->sampleRate());
  const double end = static_cast<double>(heard.trimEnd.value_or(listenSource->frameCount()));
  const double span = end - static_cast<double>(heard.trimStart);
  const double shift =
      static_cast<double>((static_cast<std::uint64_t>(heard.effects.shiftMilliseconds) * sourceRate + 500) / 1000);
  // Maps the playhead in the rendered sound back to source frames after the trim start. At 48000
  // Hz output, playhead 96000 is 88200 frames of a 44100 Hz source; a `timePermille` of 2000
  // halves that to 44100, and a shift of 10 ms takes off 441, leaving 43659.
  const double x = p * static_cast<double>(sourceRate) / listenRate * 1000.0 / heard.timePermille - shift;
  if (view().listenReports().bandActivity) {
    if (listenActivity != nullptr) {
      std::array<float, domain::SampleEqualizerSettings::bandCount> values{};
      listenActivity->valueAt(x, values.data());
      view().listenReports().bandActivity(heard.equalizer, values);
    } else {
      view().listenReports().bandActivity(heard.equalizer, std::nullopt);
    }
  }
  // During the shift `x` is negative, and after the end of the source range it exceeds `span`; the
  // position shown stays within the trimmed range.
  const double c = std::clamp(x, 0.0, span);
  // With a trim from 1000 to 101000 and `c` at 43659, the position is frame 44659, or 57341 when
  // reversed.
  if (view().listenReports().playPosition)
    view().listenReports().playPosition((heard.reverse ? end - c : static_cast<double>(heard.trimStart) + c) / n);
  // Progress is measured against the rendered sound, whose length can differ from that of the
  // source.
  if (view().listenReports().progress)
    view().listenReports().progress(p / static_cast<double>(listenAudio->frameCount()));
}

// Only signals the render and clears nothing. The flag stays raised for this listen, so later
// renders would be cancelled as well until `stop` drops it.
void EqualizerListenPart::raiseCancelFlag() {
  if (renderCancel != nullptr)
    renderCancel->store(true);
}

// Ends the listen and blanks the view. With no listen running it leaves the engine's audition
// alone but still sends the blank reports.
void EqualizerListenPart::stop() {
  // `start`, `install` and `poll` call this while holding the same lock, so the lock has to be
  // re-entrant.
  auto lock = shared.lockEngineState();
  const bool sameAudition = shared.engine().auditionSession() == listenAuditionSerial;
  // The last levels are fetched before anything is cleared, because `current` needs the request
  // and the snapshot.
  if (listenLive && current() && sameAudition)
    if (const auto levels = shared.engine().takeEqualizerListenLevels(listenAudio);
        levels && view().listenReports().levels)
      view().listenReports().levels(levels->first, levels->second);
  if (renderCancel != nullptr)
    renderCancel->store(true);
  // Makes `install` reject a result whose message is already queued.
  ++renderGeneration;
  const bool wasPending = renderPending;
  renderPending = false;
  listenLive = false;
  if (view().listenReports().listening)
    view().listenReports().listening(false);
  if (wasPending)
    view().showProcessing(false);
  pendingResult.reset();
  listenRequest.reset();
  heardRequest.reset();
  // Another audition may have taken over since, and it must not be stopped from here.
  if (listenAudio != nullptr && sameAudition)
    shared.engine().stopEqualizerListen(listenAudio);
  listenAudio.reset();
  listenActivity.reset();
  listenSource.reset();
  listenSample.reset();
  listenKit.reset();
  renderCancel.reset();
  listenPad = -1;
  if (view().listenReports().previewPending)
    view().listenReports().previewPending(false);
  if (view().listenReports().activity)
    view().listenReports().activity(nullptr);
  if (view().listenReports().bandActivity)
    view().listenReports().bandActivity({}, std::nullopt);
  if (view().listenReports().progress)
    view().listenReports().progress(std::nullopt);
  if (view().listenReports().playPosition)
    view().listenReports().playPosition(std::nullopt);
}

} // namespace sorvane::prototype::workspace
