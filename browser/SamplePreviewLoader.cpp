/*
 * Carries a selected file from request() to two polled slots, one for playable audio and one for
 * its waveform. request() cancels the previous work and queues a DecodeJob, which publishes its
 * result and then queues a WaveformJob that subscribes to the shared scheduler. Cancellation works
 * by number: cancel() raises the mailbox generation, and work carrying an older number drops its
 * outcome. Workers compare that number again under the mailbox lock just before publishing,
 * because it can change during a long decode. File stamps are rechecked at each hand-over, so
 * audio and waveform describe the same file contents.
 */
#include "browser/SamplePreviewLoader.h"

#include "browser/StreamedFilePreview.h"
#include "decoding/RegularFileStream.h"
#include "decoding/RestrictedInput.h"
#include "decoding/SampleImport.h"
#include "decoding/SampleLoaders.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/ElasticPlayback.h"
#include "engine/PreparedSample.h"
#include "engine/StreamedMixPreview.h"
#include "kit/TypedId.h"
#include "platform/Random.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace sorvane::prototype {

namespace {

constexpr const char* changedMessage = "Preview source changed; select it again.";
constexpr std::uint64_t fourGiB = 4294967296ULL;
// Samples per read of temporary PCM: 262144 floats of 4 bytes are 1 MiB, which bounds the work
// between two cancellation checks.
constexpr std::uint64_t chunkSamples = 262144;

// Both ends are allowed. Refusing 0 also keeps the later divisions by the rate defined.
bool validRate(std::uint32_t rate) {
  return rate >= 8000 && rate <= 192000;
}

// What the decode job saw of the file, for the later "unchanged" checks.
struct FileFacts {
  std::int64_t size = 0;
  juce::Time modified;
  bool operator==(const FileFacts&) const = default;
};

FileFacts factsOf(const juce::File& file) {
  return {file.getSize(), file.getLastModificationTime()};
}

// Converted frames of a whole sound, or the frame-count bound's refusal.
std::uint64_t convertedFrames(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  // Whole seconds are scaled exactly and only the remainder is rounded, to the nearest frame.
  // 44101 frames from 44100 to 48000 give 48000 + (48000 + 22050) / 44100 = 48001. The products
  // are 128 bits wide because frames times rate can pass 64 bits; `from` must not be 0.
  const unsigned __int128 whole = static_cast<unsigned __int128>(frames / from) * to;
  const unsigned __int128 part = (static_cast<unsigned __int128>(frames % from) * to + from / 2) / from;
  const unsigned __int128 total = whole + part;
  if (total > std::numeric_limits<std::uint64_t>::max())
    throw std::length_error("Preview duration exceeds the frame-count bound");
  return static_cast<std::uint64_t>(total);
}

domain::SampleId randomSampleId() {
  // Sets the version 4 and variant bits of a random UUID: a byte 6 of 0xFF becomes 0x4F and a byte
  // 8 of 0xFF becomes 0xBF.
  auto bytes = platform::randomUuidBytes();
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return domain::SampleId(bytes);
}

} // namespace

// Finds or orders the waveform of a finished preview. It answers from the cache when it can and
// otherwise subscribes to the scheduler; the subscription's callback fills the slot after this job
// has ended.
struct SamplePreviewLoader::WaveformJob {
  AnalysisWork work;
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<BrowserWaveformCache> cache;
  // Held but not read: sharing it from the decode job keeps the foreground activity going until
  // the last job that holds it is gone.
  std::shared_ptr<BackgroundJobs::ForegroundActivity> activity;
  FileFacts facts;

  // Reads only an atomic, so it can be polled without the lock. current() also reads requestId and
  // needs the mailbox lock held.
  bool stale() const { return work.lifetime->generation.load() != generation; }
  bool current(const Mailbox& mailbox) const {
    return mailbox.generation.load() == generation && mailbox.requestId == id;
  }

  // MP4 and ADTS files have no bounded waveform decoder of their own: they
  // are decoded to a temporary PCM file first.
  bool openPreviewSource(BrowserWaveformScheduler::Input& input) {
    if (!input.interactive || input.key.kind != 0)
      return false;
    // Compares with the facts taken before the decode, and with the file stamp when the key has
    // one. The facts still catch a change when there is no stamp.
    const auto unchanged = [&] {
      if (factsOf(input.source) != facts ||
          (BrowserWaveformAnalysis::hasIdentity(input.key) && !LocalFileStamp::isCurrent(input.key)))
        throw std::runtime_error(changedMessage);
    };
    // Checked before the decode, so a replaced file is not decoded at all, and again after it,
    // because the file may be replaced meanwhile.
    unchanged();
    std::uint8_t head[12] = {};
    {
      auto stream = openRegularFile(input.source);
      if (!stream)
        throw std::runtime_error("Could not open the preview source.");
      // A file shorter than 12 bytes is an error here, not an unknown container.
      if (stream->read(head, 12) != 12)
        throw std::runtime_error("Could not read the preview source.");
    }
    const auto sniffed = sniffRestrictedContainer(std::span<const std::uint8_t>(head, 12));
    if (!sniffed.recognised ||
        (sniffed.container != RestrictedContainer::Mp4 && sniffed.container != RestrictedContainer::Adts))
      return false;
    input.checkPcmBudget(input.expectedFrames, 2);
    auto streamed = loadSampleFileToDisk(
        input.source, [this] { return stale(); }, SampleLoadPurpose::Preview);
    unchanged();
    // The analysis now gets the temporary PCM. The caller keeps the returned true as `opened`,
    // which makes onComplete check the source file once more before publishing.
    input.pcm = streamed.pcm;
    return true;
  }

  void run() {
    if (stale())
      return;
    auto& mailbox = *work.lifetime;
    auto& input = work.input;
    try {
      // Becomes true only for a key whose stamp was found current; it later decides whether the
      // finished waveform goes through the cache's store().
      bool verified = false;
      if (BrowserWaveformAnalysis::hasIdentity(input.key)) {
        if (!LocalFileStamp::isCurrent(input.key))
          throw std::runtime_error(changedMessage);
        verified = true;
        const auto cached = cache->find(input.key, true);
        // A cached waveform counts only if frames, duration and tempo equal what the decode
        // measured; otherwise the file is analysed again.
        if (cached && cached->frames == input.expectedFrames && input.expectedDuration &&
            cached->duration == *input.expectedDuration && cached->details == input.knownTempo) {
          const juce::ScopedLock lock(mailbox.lock);
          if (!current(mailbox))
            return;
          // Time has passed since the lookup, so the cached key's stamp is tested once more right
          // before publishing.
          if (BrowserWaveformAnalysis::hasIdentity(cached->key) && !LocalFileStamp::isCurrent(cached->key))
            throw std::runtime_error(changedMessage);
          mailbox.waveformSlot = Waveform{input.source, cached, id, generation};
          // Ends the demand that request() attached: its test reports dead once the generation has
          // moved on and the bridge is down.
          mailbox.bridge.store(false);
          return;
        }
      }
      bool opened = false;
      // Prepared audio or temporary PCM from the decode job is used as it is; only a preview
      // streamed straight from its file gets here with neither.
      if (!input.prepared && !input.pcm)
        opened = openPreviewSource(input);
      if (stale())
        return;
      // The callbacks capture the mailbox and the number, not `this`, since they can run after the
      // job is destroyed.
      const auto lifetime = work.lifetime;
      const auto gen = generation;
      input.isCancelled = [lifetime, gen] { return lifetime->generation.load() != gen; };
      input.onComplete = [lifetime, cache = cache, file = input.source, key = input.key, frames = input.expectedFrames,
                          duration = input.expectedDuration, tempo = input.knownTempo, gen, id = id, verified, opened,
                          facts = facts](const BrowserWaveformAnalysis::Outcome& outcome) {
        auto& box = *lifetime;
        const juce::ScopedLock lock(box.lock);
        // Tested under the lock that cancel() holds while raising the generation, so a cancelled
        // waveform cannot slip into the slot afterwards.
        if (box.generation.load() != gen || box.requestId != id)
          return;
        if (opened &&
            (factsOf(file) != facts || (BrowserWaveformAnalysis::hasIdentity(key) && !LocalFileStamp::isCurrent(key))))
          return;
        // A failed analysis leaves the slot empty without a message; the preview itself is already
        // published and plays on.
        if (outcome.status != BrowserWaveformAnalysis::Outcome::Status::ready || !outcome.result)
          return;
        const auto& result = *outcome.result;
        // Exact equality is intended, for the duration too: a waveform of another length would not
        // line up with the audio being played.
        if (!(result.key == key) || result.frames != frames || !duration || result.duration != *duration)
          return;
        auto published = verified ? cache->store(result.key, result.peaks, result.duration, tempo, true, result.frames)
                                  : cache->makeResult(result.key, result.peaks, result.duration, tempo, result.frames);
        if (!published ||
            (BrowserWaveformAnalysis::hasIdentity(published->key) && !LocalFileStamp::isCurrent(published->key)))
          return;
        box.waveformSlot = Waveform{file, published, id, gen};
      };
      // Called without the mailbox lock, as the lock order demands. `input` is moved from here on.
      auto subscription = BrowserWaveformScheduler::shared().subscribe(std::move(input));
      bool drop = false;
      {
        const juce::ScopedLock lock(mailbox.lock);
        // A cancel() that ran between subscribing and taking the lock found no subscription to
        // cancel, so this job has to cancel it itself, after releasing the lock.
        if (stale()) {
          drop = true;
        } else {
          // The bridge comes down only now, when the subscription exists to keep the analysis
          // wanted. Lowering it earlier would let the demand from request() lapse in between.
          mailbox.bridge.store(false);
          if (subscription)
            mailbox.subscription = subscription;
        }
      }
      if (drop)
        BrowserWaveformScheduler::cancel(subscription);
    } catch (const std::exception&) {
      const juce::ScopedLock lock(mailbox.lock);
      // A newer request may already have raised the bridge for itself, so an outdated job must
      // leave it alone.
      if (current(mailbox))
        mailbox.bridge.store(false);
    }
  }
};

// Decodes one request by the first route that fits: streaming from the file, small enough for
// memory, through a temporary PCM file, or a plain import. The in-memory routes share one
// conversion step at the end.
struct SamplePreviewLoader::DecodeJob {
  juce::File file;
  std::uint32_t rate = 0;
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  WorkLifetime lifetime;
  std::uint64_t pcmBudget = 0;
  bool tempoMatch = false;
  std::shared_ptr<BrowserWaveformCache> cache;
  // Not owned. The loader's destructor waits for the decode jobs before it drains this pool, so
  // the pointer outlives its use.
  juce::ThreadPool* analysisPool = nullptr;
  // Memory, input and work limit, in that order, passed on to the waveform analysis.
  std::uint64_t limits[3] = {};
  std::shared_ptr<BackgroundJobs::ForegroundActivity> activity;

  bool stale() const { return lifetime->generation.load() != generation; }

  void run() {
    if (stale())
      return;
    Result result;
    result.source = file;
    result.rate = rate;
    result.id = id;
    std::optional<BrowserWaveformKey> key;
    // Counts source frames for a streamed preview but output-rate frames for one held in memory.
    // The waveform must match this count.
    std::uint64_t frames = 0;
    bool inMemory = false;
    std::shared_ptr<const PreviewPcmFile> streamedPcm;
    FileFacts facts;
    const std::function<bool()> cancelled = [this] { return stale(); };
    try {
      if (!validRate(rate))
        throw std::invalid_argument("Preview needs an audio output rate from 8 to 192 kHz");
      // Taken before the file is read, so that a change during the decode shows up in the later
      // checks. Without a key those checks are skipped.
      key = LocalFileStamp::capture(file, rate, 1);
      facts = factsOf(file);
      bool done = false;
      // With a budget of 32 MiB or less streaming is not tried. A null stream is no error and
      // falls through to the decoders below.
      if (pcmBudget > inMemoryBytes) {
        if (auto stream = createStreamedFilePreview(file, rate, inMemoryBytes, tempoMatch, cancelled)) {
          stream->prime(cancelled, 5000);
          if (key && !LocalFileStamp::isCurrent(*key))
            throw std::runtime_error(changedMessage);
          // Kind 0 goes with streamed previews and kind 1 with those held in memory; the waveform
          // key below follows the same rule.
          if (key)
            key->kind = 0;
          result.tempo = stream->tempo();
          result.duration = static_cast<double>(stream->frameCount()) / rate;
          frames = stream->sourceFrameCount();
          result.stream = std::move(stream);
          done = true;
        }
      }
      if (!done) {
        std::shared_ptr<const engine::DecodedAudio> decoded;
        std::optional<double> tempo;
        // Tried with at most 32 MiB even if the budget is larger. An empty answer leads to the
        // next route, while an exception ends the preview.
        if (auto audio = loadSamplePreviewAudio(file, rate, std::min(pcmBudget, inMemoryBytes), cancelled)) {
          decoded = audio->audio;
          tempo = audio->tempo;
        } else if (pcmBudget > inMemoryBytes) {
          auto streamed = loadSampleFileToDisk(file, cancelled, SampleLoadPurpose::Preview);
          const auto& pcm = streamed.pcm;
          const std::uint32_t r0 = pcm->sampleRate();
          const std::uint64_t c = pcm->channels();
          const std::uint64_t n = pcm->frames();
          const std::uint64_t p = engine::convertedFrameCount(n, r0, rate);
          // Bytes at 4 per sample. A stereo minute at 44100 takes 2 * 2646000 * 4 = 21168000, and
          // its copy at 48000 another 23040000. Together they exceed 33554432, so it is streamed;
          // at an output rate of 44100 the second figure is 0 and it stays in memory.
          const std::uint64_t native = c * n * 4;
          const std::uint64_t converted = r0 == rate ? 0 : c * p * 4;
          // Tempo matching prepares the whole sound from memory, so such a file may use the full
          // budget and is refused, not streamed, when it does not fit.
          const bool forced = tempoMatch && streamed.tempo.has_value();
          std::uint64_t limit = inMemoryBytes;
          if (forced) {
            if (native > fourGiB || c * p * 4 > fourGiB)
              throw std::length_error("Tempo-matched preview exceeds the per-sample PCM memory budget");
            limit = pcmBudget;
          }
          // Testing `native` first keeps the unsigned subtraction from wrapping.
          if (native > limit || converted > limit - native) {
            if (forced)
              throw std::length_error("Tempo-matched preview exceeds the available PCM memory budget");
            auto stream = createStreamedMixPreview({pcm}, rate, 1, nullptr);
            if (key)
              key->kind = 0;
            result.tempo = streamed.tempo;
            result.duration = static_cast<double>(stream->frameCount()) / rate;
            frames = n;
            result.stream = std::move(stream);
            // Kept for the waveform job, which can then analyse this PCM without decoding the file
            // a second time.
            streamedPcm = pcm;
            done = true;
          } else {
            engine::AudioProcessingMemory::Scoped reservation(native + converted, "Preparing this preview");
            std::vector<float> samples;
            samples.resize(c * n);
            const int fd = pcm->fd();
            // 600000 samples are read as 262144, 262144 and 75712. A cancelled job stops between
            // chunks and publishes nothing.
            for (std::uint64_t at = 0; at < samples.size(); at += chunkSamples) {
              if (stale())
                return;
              const std::uint64_t count = std::min<std::uint64_t>(chunkSamples, samples.size() - at);
              const auto want = static_cast<ssize_t>(count * 4);
              // The offset is in bytes, hence the factor 4. A short read counts as failure, so no
              // part of the buffer is left as silence.
              if (fd < 0 ||
                  ::pread(fd, samples.data() + at, static_cast<std::size_t>(want), static_cast<off_t>(at * 4)) != want)
                throw std::runtime_error("Could not read temporary preview audio.");
            }
            decoded =
                std::make_shared<const engine::DecodedAudio>(r0, static_cast<std::uint16_t>(c), std::move(samples));
            tempo = streamed.tempo;
          }
        } else {
          // Reached only with a budget of 32 MiB or less, where the temporary file route is
          // closed.
          auto imported = importSampleSource(file, pcmBudget, fourGiB, nullptr, cancelled, SampleLoadPurpose::Preview);
          decoded = imported.audio;
          tempo = imported.tempo;
        }
        if (!done) {
          const std::uint64_t c = decoded->channelCount();
          const std::uint64_t n = decoded->frameCount();
          result.duration = static_cast<double>(n) / decoded->sampleRate();
          const std::uint64_t nativeBytes = decoded->samples().size() * 4;
          if (nativeBytes > pcmBudget)
            throw std::length_error("Preview native audio exceeds the available PCM memory budget");
          if (decoded->sampleRate() != rate) {
            const std::uint64_t conv = convertedFrames(n, decoded->sampleRate(), rate);
            // Dividing the remaining bytes by the frame size avoids a product that could overflow:
            // 800 spare bytes hold 100 stereo frames. An empty sound still needs room for one
            // frame.
            if ((pcmBudget - nativeBytes) / (c * 4) < std::max<std::uint64_t>(conv, 1))
              throw std::length_error("Preview native and prepared audio exceed the available PCM memory budget");
          }
          engine::SampleConversionLimits conversion;
          conversion.outputBytes = fourGiB;
          conversion.filterWork = 160000000000ULL;
          conversion.cancelled = cancelled;
          conversion.threads = 2;
          engine::PreparedSample prepared(randomSampleId(), decoded, rate, conversion);
          if (stale())
            return;
          result.audio = prepared.prepared();
          // Frames and duration are taken again from the converted audio, so that the waveform is
          // matched against what is really played.
          frames = result.audio->frameCount();
          result.duration = static_cast<double>(frames) / rate;
          result.tempo = tempo;
          if (tempoMatch && tempo)
            result.elastic = engine::ElasticPlayback::prepareSource(*result.audio, cancelled);
          inMemory = true;
        }
      }
      // Catches a file replaced while it was decoded, whichever route was taken.
      if (key && !LocalFileStamp::isCurrent(*key))
        throw std::runtime_error(changedMessage);
    } catch (const std::exception& error) {
      // An error in cancelled work, including one caused by the cancellation, is not shown to the
      // user.
      if (stale())
        return;
      // Starts from an empty result so that no half-filled audio or stream accompanies the
      // message.
      Result failed;
      failed.source = file;
      failed.rate = rate;
      failed.id = id;
      failed.message = juce::String::fromUTF8(error.what());
      const juce::ScopedLock lock(lifetime->lock);
      if (stale())
        return;
      // No waveform job follows a failure, so the demand held by the bridge ends here.
      lifetime->bridge.store(false);
      lifetime->resultSlot = Mailbox::ResultSlot{std::move(failed), generation, key};
      return;
    }

    const juce::ScopedLock lock(lifetime->lock);
    if (stale())
      return;
    // Published before the waveform is even queued, so playback need not wait for it. The result
    // is copied because its audio, duration and tempo are still used below.
    lifetime->resultSlot = Mailbox::ResultSlot{result, generation, key};
    try {
      auto job = std::make_shared<WaveformJob>();
      job->work.lifetime = lifetime;
      auto& input = job->work.input;
      input.source = file;
      // A file without a stamp gets the default key, completed with path, rate and kind.
      input.key = key ? *key : BrowserWaveformAnalysis::Request::defaultKey();
      input.key.path = file.getFullPathName().toStdString();
      input.key.sampleRate = rate;
      input.key.kind = inMemory ? 1 : 0;
      input.memoryLimit = limits[0];
      input.inputLimit = limits[1];
      input.workLimit = limits[2];
      input.interactive = true;
      input.expectedFrames = frames;
      input.expectedDuration = result.duration;
      input.knownTempo = result.tempo;
      input.prepared = result.audio;
      input.pcm = streamedPcm;
      job->id = id;
      job->generation = generation;
      job->cache = cache;
      job->activity = activity;
      job->facts = facts;
      analysisPool->addJob([job] { job->run(); });
    } catch (const std::exception&) {
      // Only the waveform is lost; the preview published above remains available.
      lifetime->bridge.store(false);
    }
  }
};

SamplePreviewLoader::SamplePreviewLoader() = default;

// shutdown() first makes running jobs outdated, then -1 waits for them without a time limit. The
// decode pool is drained first because its jobs add work to the analysis pool.
SamplePreviewLoader::~SamplePreviewLoader() {
  shutdown();
  decodePool.removeAllJobs(true, -1);
  analysisPool.removeAllJobs(true, -1);
}

void SamplePreviewLoader::request(const juce::File& file, std::uint32_t rate, std::uint64_t id, bool tempoMatch,
                                  std::optional<std::uint64_t> context) {
  const std::uint64_t browsing = context.value_or(id);
  // The cancel(true) below raises the generation by one, so the new job carries g + 1.
  const std::uint64_t g = mailbox->generation.load();
  try {
    if (auto key = LocalFileStamp::capture(file, rate, 1)) {
      // Keeps a speculative analysis of this file alive, in the foreground,
      // until this request's own waveform subscription exists.
      const auto demandDead = [box = mailbox, g] {
        const auto now = box->generation.load();
        return !(now == g || (now == g + 1 && box->bridge.load()));
      };
      auto& scheduler = BrowserWaveformScheduler::shared();
      // Attached for both kinds, since only the decode shows whether the preview is streamed or
      // held in memory. This must precede the cancelling below, which could otherwise drop an
      // analysis that is about to be needed.
      scheduler.attachDemand(*key, demandDead);
      key->kind = 0;
      scheduler.attachDemand(*key, demandDead);
    }
    cancel(true);
    // Prefetches of the same browsing context stay useful and keep running; a change of context
    // ends them.
    if (browsing != mailbox->context)
      cancelPrefetches();
    {
      const juce::ScopedLock lock(mailbox->lock);
      mailbox->requestId = id;
      mailbox->context = browsing;
    }
    active = true;
    auto job = std::make_shared<DecodeJob>();
    job->file = file;
    job->rate = rate;
    job->id = id;
    job->generation = g + 1;
    job->lifetime = mailbox;
    job->pcmBudget = pcmBudget;
    job->tempoMatch = tempoMatch;
    job->cache = cache;
    job->analysisPool = &analysisPool;
    job->limits[0] = memoryLimit;
    job->limits[1] = inputLimit;
    job->limits[2] = workLimit;
    job->activity = BackgroundJobs::beginForegroundActivity();
    decodePool.addJob([job] { job->run(); });
  } catch (const std::exception& error) {
    Result failed;
    failed.source = file;
    failed.rate = rate;
    failed.id = id;
    failed.message = juce::String::fromUTF8(error.what());
    const juce::ScopedLock lock(mailbox->lock);
    mailbox->bridge.store(false);
    mailbox->resultSlot = Mailbox::ResultSlot{std::move(failed), g + 1, std::nullopt};
    active = true;
  }
}

std::optional<SamplePreviewLoader::Result> SamplePreviewLoader::takeResult() {
  const juce::ScopedLock lock(mailbox->lock);
  // `active` and the generation together reject a result that was already taken or belongs to a
  // cancelled request.
  if (!active || !mailbox->resultSlot || mailbox->resultSlot->generation != mailbox->generation.load())
    return std::nullopt;
  auto& slot = *mailbox->resultSlot;
  // The file may have changed between the decode and this poll. The result is then handed out as a
  // failure with its source and id intact, and raising the generation makes its pending waveform
  // outdated.
  if (slot.key && !LocalFileStamp::isCurrent(*slot.key)) {
    slot.result.audio.reset();
    slot.result.elastic.reset();
    slot.result.stream.reset();
    slot.result.waveform.reset();
    slot.result.duration = 0;
    slot.result.tempo.reset();
    slot.result.message = changedMessage;
    mailbox->generation.fetch_add(1);
    mailbox->bridge.store(false);
    mailbox->waveformSlot.reset();
  }
  Result result = std::move(slot.result);
  mailbox->resultSlot.reset();
  active = false;
  return result;
}

std::optional<SamplePreviewLoader::Waveform> SamplePreviewLoader::takeWaveform() {
  const juce::ScopedLock lock(mailbox->lock);
  auto waveform = std::move(mailbox->waveformSlot);
  // The slot is emptied even if the waveform is rejected below, so an outdated one is not tested
  // again at the next poll.
  mailbox->waveformSlot.reset();
  if (!waveform || waveform->generation != mailbox->generation.load() || waveform->requestId != mailbox->requestId ||
      !waveform->waveform)
    return std::nullopt;
  const auto& key = waveform->waveform->key;
  if (BrowserWaveformAnalysis::hasIdentity(key) && !LocalFileStamp::isCurrent(key))
    return std::nullopt;
  return waveform;
}

void SamplePreviewLoader::cancel(bool keepBridge) {
  BrowserWaveformScheduler::Subscription subscription;
  {
    // Everything changes under one lock, so a worker publishes either before this, and is cleared,
    // or after it, and sees the new generation.
    const juce::ScopedLock lock(mailbox->lock);
    mailbox->bridge.store(keepBridge);
    mailbox->generation.fetch_add(1);
    mailbox->resultSlot.reset();
    mailbox->waveformSlot.reset();
    // Moved out so that the scheduler can be called after the lock is released.
    subscription = std::move(mailbox->subscription);
    mailbox->subscription.reset();
  }
  BrowserWaveformScheduler::cancel(subscription);
  // A timeout of 0 drops queued jobs without waiting for the running one, which stops at its next
  // stale() check. The message thread is not held up.
  decodePool.removeAllJobs(true, 0);
  analysisPool.removeAllJobs(true, 0);
  active = false;
}

// Only signals the end of the work; the destructor does the waiting.
void SamplePreviewLoader::shutdown() {
  cancelPrefetches();
  stop();
}

} // namespace sorvane::prototype
