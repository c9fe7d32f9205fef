/*
 * Prepares the hosted kit's sounds and pad waveforms in the background for the engine's output
 * rate. prepareWaveforms gathers the inputs into a job under the engine state lock, runWaveformJob
 * does the slow work without touching the session, and finishWaveforms brings the result back on
 * the message thread. installWaveforms then drops a superseded result, checks the budget again and
 * installs the sounds, pitch cache and waveforms. The generation number taken at the start ties a
 * result to its request.
 */
#include "workspace/session/HostedPart.h"

#include "workspace/LiveAudioAccounting.h"
#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype::workspace {

// Does nothing while a preparation is in flight or the output has no rate, so it can be called
// repeatedly.
void HostedPart::prepareWaveforms() {
  const auto lock = shared.lockEngineState();
  auto& preparing = shared.preparations();
  const int rate = shared.engineOutputRate();
  if (preparing.inFlight() || !recallCurrent() || rate == 0)
    return;

  // All the job needs is collected here while the lock is held, because the job itself does not
  // take it. The session goes along as a weak reference and is not looked at until the result is
  // back on the message thread.
  WaveformJob job;
  job.session = &session;
  job.generation = preparing.supersede();
  job.state = shared.state();
  job.rate = rate;
  job.cancel = shared.shutdownFlag();
  job.effectTempo = session.sampleEdits().effectTempo();
  // These are strong references: the buffers counted against the budget stay alive for as long as
  // the job holds them.
  shared.engine().collectLiveAudio(job.live);
  for (const auto& weak : session.preparedAudio().retained())
    if (auto buffer = weak.lock())
      job.live.push_back(std::move(buffer));
  job.budget = session.preparedAudio().budget();
  job.processingCap = session.preparedAudio().processingThreadCap();
  job.startHook = preparing.startHook();

  // Marked as in flight before the job is queued, so another call stops at the test above.
  preparing.start(false, false);
  shared.setBusy(true);
  shared.refreshPadButtons(true);
  threads.preparation().addJob([job = std::move(job)]() mutable { runWaveformJob(std::move(job)); });
}

// Runs on the preparation thread. A failure travels in prepared->error and is still delivered; a
// cancelled job delivers nothing, which leaves the in-flight mark as it is, since the flag is the
// shutdown flag.
void HostedPart::runWaveformJob(WaveformJob job) {
  const auto cancelled = [&job] { return job.cancel->load(); };
  if (job.startHook)
    job.startHook(cancelled);
  auto prepared = std::make_shared<workspace_state::PreparedState>();
  prepared->state = job.state;
  prepared->outputRate = job.rate;
  prepared->generation = job.generation;
  if (cancelled())
    return;

  try {
    // Lives until the end of the try block, so it covers both the conversion and the compilation.
    ProcessingThreadCap cap(job.processingCap);
    const auto rate = static_cast<std::uint32_t>(job.rate);
    std::uint64_t remaining = job.budget;
    AccountedAudio accounted;
    for (const auto& buffer : job.live)
      accountHostedAudio(accounted, buffer, remaining);
    auto sounds = prepareSounds(*job.state, rate, cancelled, accounted, remaining, hostedAudioBudgetText);
    if (!sounds)
      return;
    auto& samples = prepared->preparedSamples;
    samples = std::move(*sounds);

    engine::PitchPreparationContext context;
    // The pitch cache is filled inside the result, so installWaveforms can move it into the
    // session with the sounds.
    context.cache = &prepared->pitchContext;
    context.retainedAudio = accounted;
    context.liveBudget = job.budget;
    context.cancel = job.cancel.get();
    context.tempo = job.effectTempo;
    const auto snapshot =
        engine::PlaybackSnapshot::compile(job.state->kit, samples, rate, job.state->renderer, context);
    // The compiled snapshot is not passed on. Its buffers are, so that they can be charged and
    // retained at installation.
    prepared->retainedAudio = snapshot->retainedAudio();
    // From empty slots: every pad with a sound is drawn again for this rate.
    prepared->waveforms =
        workspace_state::collectPadWaveforms(*job.state, *snapshot, workspace_state::PadWaveforms{}, job.cancel.get());
  } catch (const std::exception& error) {
    prepared->error = juce::String::fromUTF8(error.what());
  }
  if (cancelled())
    return;
  juce::MessageManager::callAsync([session = std::move(job.session), prepared = std::move(prepared)]() mutable {
    finishWaveforms(std::move(session), std::move(prepared));
  });
}

// A session that has gone by now means the result is simply dropped.
void HostedPart::finishWaveforms(juce::WeakReference<Session> session,
                                 std::shared_ptr<workspace_state::PreparedState> prepared) {
  if (auto* self = session.get())
    self->hosting().installWaveforms(*prepared);
}

// Ends in one of three ways: the output rate changed, the preparation failed, or the result is
// installed. A result from an older generation or for another state changes nothing here.
void HostedPart::installWaveforms(workspace_state::PreparedState& prepared) {
  const auto lock = shared.lockEngineState();
  auto& preparing = shared.preparations();
  // Called before the test for superseded results, so it also sees those that are then dropped.
  if (arrived)
    arrived(prepared);
  // Whatever superseded the job owns the busy flag now.
  if (prepared.generation != preparing.generation() || prepared.state != shared.state() || !recallCurrent())
    return;
  preparing.finish();
  shared.setBusy(false);
  auto& audio = session.preparedAudio();

  if (prepared.error.isEmpty()) {
    // What is alive now, not what was when the job started, must fit.
    try {
      // Counts from the full budget again. If 40 of 100 were alive at the start and the job added
      // 30, it fitted; with 80 alive now it does not, and the error takes the failure branch
      // below.
      std::uint64_t remaining = audio.budget();
      AccountedAudio accounted;
      std::vector<std::shared_ptr<const engine::DecodedAudio>> engineLive;
      shared.engine().collectLiveAudio(engineLive);
      for (const auto& buffer : engineLive)
        accountHostedAudio(accounted, buffer, remaining);
      for (const auto& weak : audio.retained())
        accountHostedAudio(accounted, weak.lock(), remaining);
      for (const auto& sample : prepared.preparedSamples) {
        accountHostedAudio(accounted, sample.source(), remaining);
        accountHostedAudio(accounted, sample.prepared(), remaining);
      }
      for (const auto& buffer : prepared.retainedAudio)
        accountHostedAudio(accounted, buffer, remaining);
      for (const auto& buffer : prepared.pitchContext.retainedAudio())
        accountHostedAudio(accounted, buffer, remaining);
    } catch (const std::exception& error) {
      prepared.error = juce::String::fromUTF8(error.what());
    }
  }

  // Checked before the error, so a failure at 44100 is not recorded once the output runs at 48000.
  if (shared.engineOutputRate() != prepared.outputRate) {
    // The heartbeat starts again at the new rate.
    preparing.setPreparedRate(0);
  } else if (prepared.error.isNotEmpty()) {
    preparing.setFailedRate(prepared.outputRate);
    preparing.setPreparedRate(0);
    shared.setStatus("Could not prepare waveform display: " + prepared.error, true);
  } else {
    std::array<std::optional<engine::PreparedSample>, padCount> installed;
    // Spreads the sounds, prepared once per source, over the pads: two pads with the same source
    // id both receive the same prepared sound.
    for (std::size_t p = 0; p < static_cast<std::size_t>(padCount); ++p)
      if (const auto& slot = shared.state()->samples[p])
        for (const auto& sample : prepared.preparedSamples)
          if (sample.id() == slot->source.id())
            installed[p] = sample;
    audio.install(std::move(installed), std::move(prepared.pitchContext), std::move(prepared.waveforms));
    // Retaining follows the install, which has moved the pitch context out of `prepared`; its
    // buffers are therefore read from the session's pitch cache below.
    for (const auto& sample : prepared.preparedSamples)
      audio.retain(sample.prepared());
    for (const auto& buffer : prepared.retainedAudio)
      audio.retain(buffer);
    for (const auto& buffer : audio.pitchCache().retainedAudio())
      audio.retain(buffer);
    // The rate that failed stays failed: only a new project tries it again.
    preparing.setPreparedRate(prepared.outputRate);
    // Comes last because it reads the session's retained list, which the loops above have just
    // extended.
    retainAudio();
  }
  shared.refreshPadButtons(true);
}

} // namespace sorvane::prototype::workspace
