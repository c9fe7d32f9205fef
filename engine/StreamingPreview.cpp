/*
 * Plays converted audio from sources that worker threads read ahead of the consumer. A leaf owns
 * one source, one worker and a ring of blocks; a preview of several sources has no worker and
 * mixes frames taken from its child leaves. Each worker converts its source to the output rate and
 * publishes tagged blocks, which `renderBlock` consumes one frame at a time and `render` merely
 * looks at. A seek stores the new start and then raises the generation, which makes the workers
 * restart and the consumer discard blocks with an older tag. Callers normally `prime` after
 * creation or a seek, so that the first frames are ready before playback asks for them.
 */
#include "engine/StreamingPreview.h"

#include "decoding/ImportPhaseScope.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/SampleRateConversion.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace sorvane::prototype {

namespace {

// One ring slot of interleaved samples, sized for stereo; mono fills at most half. The generation
// tells the consumer whether the block belongs to the latest seek, and `startFrame` is counted at
// the output rate.
struct PreviewBlock {
  std::array<float, StreamingPreview::blockFrames * 2> samples;
  std::uint64_t generation = 0;
  std::uint64_t startFrame = 0;
  std::uint64_t frames = 0;
};

// Slots 0 to 3 belong to the sources and slot 4 to the Original, matching the bits of the audible
// mask.
constexpr std::size_t gainCount = 5;
constexpr unsigned originalGain = 4;

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// State of either a leaf or a mix, told apart by whether `children` is empty. A mix leaves its own
// source, ring and worker unused.
struct alignas(64) StreamingPreview::Impl {
  std::vector<std::shared_ptr<StreamingPreview>> children;
  std::unique_ptr<Source> source;
  std::uint32_t sourceRate = 0;
  std::uint64_t sourceFrames = 0;
  std::optional<double> tempo;
  std::shared_ptr<const engine::DecodedAudio> original;

  std::uint32_t outputRate = 0;
  std::uint32_t availableMask = 1;
  // Written by whoever chooses the sources. The consumer compares it with `appliedMask`, which
  // records the mask its latest fade heads for.
  std::atomic<std::uint32_t> audibleMask{1};
  std::uint32_t appliedMask = 1;
  std::uint32_t fadeLength = 1;
  std::uint32_t fadeRemaining = 0;
  std::array<float, gainCount> gains{};
  std::uint16_t channels = 1;
  std::uint64_t totalFrames = 0;

  // Single-producer, single-consumer ring. Both counters only grow and are reduced modulo
  // `ringBlocks` on access, so their difference is the number of filled slots.
  std::array<PreviewBlock, ringBlocks> ring;
  // Producer and consumer counters on lines of their own.
  alignas(64) std::atomic<std::uint64_t> writeIndex{0};
  alignas(64) std::atomic<std::uint64_t> readIndex{0};
  // Frames already taken from the block at `readIndex`. It is not atomic because it belongs to the
  // consumer side alone.
  std::uint64_t readOffset = 0;

  // Starts at 1 while the worker's `handled` starts at 0, so the first pass begins without a seek.
  alignas(64) std::atomic<std::uint64_t> generation{1};
  std::atomic<std::uint64_t> requestedStart{0};
  std::atomic<std::uint64_t> playPosition{0};
  std::atomic<bool> stopFlag{false};
  std::atomic<bool> failedFlag{false};
  // A pause point just before a block is copied: the first flag asks for the pause, the second
  // reports that the worker has reached it.
  std::atomic<bool> holdBeforeCopy{false};
  std::atomic<bool> heldBeforeCopy{false};

  std::atomic<bool> tracking{false};
  std::atomic<bool> recorded{false};
  std::atomic<std::int64_t> firstTime{0};
  std::atomic<std::uint64_t> firstPosition{0};
  std::atomic<std::uint64_t> firstFrameInCallback{0};
  std::atomic<std::uint64_t> firstCallbackFrames{0};

  std::thread worker;

  bool isLeaf() const noexcept { return children.empty(); }
  void run() noexcept;
  // Converts from the requested start to the end of the source, filling the ring. It leaves by
  // exception when a stop or a newer generation interrupts it.
  void pass(std::uint64_t generationOfPass, bool& opened);
  // Drops outdated blocks from the front of the ring and tells whether a current one is there.
  bool leafPrimed() noexcept;
  // Consumes one frame. `leafPrimed` must have returned true just before, as an empty ring is not
  // checked for here.
  void takeFrame(float& left, float& right) noexcept;
  // Finds the frame `ahead` places after the next one without consuming anything.
  bool peekFrame(std::uint64_t ahead, float& left, float& right) const noexcept;
};

namespace {

// Five milliseconds, rounded up: 44100 Hz gives 221 frames.
std::uint32_t fadeLengthFor(std::uint32_t rate) {
  return std::max<std::uint32_t>(1, (rate + 199) / 200);
}

float targetGain(std::uint32_t mask, unsigned index) noexcept {
  return (mask >> index) & 1u ? 1.0f : 0.0f;
}

// Moves each gain a step along a straight line to its target. From 0 to 1 with 4 frames left it
// passes 0.25, 0.5 and 0.75. The last step assigns the target itself, so rounding cannot leave a
// gain just off 0 or 1, values that `FrameMix` compares exactly.
void stepGains(std::array<float, gainCount>& gains, std::uint32_t mask, std::uint32_t& fadeRemaining) noexcept {
  if (fadeRemaining == 0)
    return;
  for (unsigned i = 0; i < gainCount; ++i) {
    const float target = targetGain(mask, i);
    gains[i] = fadeRemaining == 1 ? target : gains[i] + (target - gains[i]) / static_cast<float>(fadeRemaining);
  }
  fadeRemaining -= 1;
}

// The first contribution as it is; later ones summed in double and kept
// within float range.
class FrameMix {
public:
  // A lone source at full gain passes through bit for bit. Silent contributions are skipped, so
  // they do not count as the first one.
  void add(float gain, float left, float right) noexcept {
    if (gain == 0.0f)
      return;
    if (gain != 1.0f) {
      left *= gain;
      right *= gain;
    }
    if (!any_) {
      left_ = left;
      right_ = right;
      any_ = true;
      return;
    }
    left_ = clamp(static_cast<double>(left_) + left);
    right_ = clamp(static_cast<double>(right_) + right);
  }
  float left() const noexcept { return left_; }
  float right() const noexcept { return right_; }

private:
  static float clamp(double sum) noexcept {
    // The largest finite float, so the narrowing cast cannot overflow to infinity.
    constexpr double limit = 3.4028234663852886e38;
    return static_cast<float>(std::clamp(sum, -limit, limit));
  }

  float left_ = 0.0f;
  float right_ = 0.0f;
  bool any_ = false;
};

// The Original may be a few frames shorter than the stems, so positions past its end repeat its
// last frame. It must hold at least one frame. Mono goes to both sides.
void originalFrame(const engine::DecodedAudio& audio, std::uint64_t position, float& left, float& right) noexcept {
  const std::uint64_t frame = std::min(position, audio.frameCount() - 1);
  left = audio.sampleAt(frame, 0);
  right = audio.channelCount() == 2 ? audio.sampleAt(frame, 1) : left;
}

} // namespace

// ---- worker ----

void StreamingPreview::Impl::pass(std::uint64_t generationOfPass, bool& opened) {
  const auto moved = [this, generationOfPass] {
    return stopFlag.load(std::memory_order_acquire) || generation.load(std::memory_order_acquire) != generationOfPass;
  };
  // The source stays open across seeks; `run` clears the flag only after an exception.
  if (!opened) {
    source->open();
    opened = true;
  }
  // `seek` stores the start before it raises the generation, so this reads the start for this pass
  // or a later one. In the latter case the blocks carry an outdated tag and are dropped.
  const std::uint64_t start = requestedStart.load(std::memory_order_acquire);
  std::uint64_t running = start;
  const auto read = [this](std::uint64_t firstFrame, std::span<float> samples) { source->read(firstFrame, samples); };
  const auto sink = [&](std::span<const float> samples) {
    // The ring is full, so the worker waits for the consumer to free a slot. Testing for a seek or
    // stop while waiting matters, since a paused consumer might free none.
    while (writeIndex.load(std::memory_order_relaxed) - readIndex.load(std::memory_order_acquire) >= ringBlocks) {
      sleepMs(1);
      if (moved())
        throw std::runtime_error("Preview preparation cancelled.");
    }
    if (moved())
      throw std::runtime_error("Preview preparation cancelled.");
    if (holdBeforeCopy.load(std::memory_order_acquire)) {
      heldBeforeCopy.store(true, std::memory_order_release);
      // The stop flag ends the pause as well; otherwise the destructor would wait forever to join
      // a held worker.
      while (holdBeforeCopy.load(std::memory_order_acquire) && !stopFlag.load(std::memory_order_acquire))
        sleepMs(1);
      heldBeforeCopy.store(false, std::memory_order_release);
    }
    const std::uint64_t w = writeIndex.load(std::memory_order_relaxed);
    PreviewBlock& block = ring[w % ringBlocks];
    std::copy(samples.begin(), samples.end(), block.samples.begin());
    // The generation the pass began with, never the current one: a seek
    // after the test above must leave this block stale.
    block.generation = generationOfPass;
    block.startFrame = running;
    block.frames = samples.size() / channels;
    running += block.frames;
    // The release store comes after the block is complete, so a consumer that sees the new index
    // also sees the samples and tag.
    writeIndex.store(w + 1, std::memory_order_release);
  };
  engine::convertSampleSpan(sourceFrames, channels, sourceRate, outputRate, read, sink, moved, start, 1);
}

// Worker loop: one pass per generation, sleeping in between. `failedFlag` is not cleared once set,
// so after a failure the worker idles until it is stopped.
void StreamingPreview::Impl::run() noexcept {
  std::uint64_t handled = 0;
  bool opened = false;
  std::optional<engine::AudioProcessingMemory::Reservation> reservation;
  while (!stopFlag.load(std::memory_order_acquire)) {
    const std::uint64_t current = generation.load(std::memory_order_acquire);
    if (current == handled || failedFlag.load(std::memory_order_acquire)) {
      sleepMs(2);
      continue;
    }
    // Recorded before the pass, so a seek during it shows up as a different generation and starts
    // the next pass at once.
    handled = current;
    try {
      // Taken on the first pass and held until the thread ends. Being inside the try block, a
      // refusal becomes a failed preview instead of ending the process.
      if (!reservation)
        reservation = engine::AudioProcessingMemory::reserve(workerMemoryBytes, memoryLabel);
      pass(current, opened);
    } catch (...) {
      // Interruption by a seek or stop arrives here as an exception too. It counts as a failure
      // only if the generation is still the one this pass served.
      if (!stopFlag.load(std::memory_order_acquire) && generation.load(std::memory_order_acquire) == current)
        failedFlag.store(true, std::memory_order_release);
      // The next generation opens the source afresh: a failure that met a
      // seek must not leave a reader in an unknown state.
      source->close();
      opened = false;
    }
  }
  // The source goes first, so its memory is gone before the reservation that covers the worker is
  // given back.
  source.reset();
  if (reservation)
    engine::AudioProcessingMemory::release(*reservation);
}

// ---- consumer (audio thread, or the owner while priming) ----

bool StreamingPreview::Impl::leafPrimed() noexcept {
  const std::uint64_t current = generation.load(std::memory_order_acquire);
  // The bound limits the work of one call on the audio thread. If outdated blocks remain, a later
  // call carries on from there.
  for (int i = 0; i < 17; ++i) {
    const std::uint64_t r = readIndex.load(std::memory_order_relaxed);
    if (r == writeIndex.load(std::memory_order_acquire))
      return false;
    if (ring[r % ringBlocks].generation == current)
      return true;
    // The offset referred to the dropped block; kept, it would skip the start of the next one.
    readOffset = 0;
    readIndex.store(r + 1, std::memory_order_release);
  }
  return false;
}

void StreamingPreview::Impl::takeFrame(float& left, float& right) noexcept {
  const std::uint64_t r = readIndex.load(std::memory_order_relaxed);
  const PreviewBlock& block = ring[r % ringBlocks];
  const float* frame = block.samples.data() + readOffset * channels;
  left = frame[0];
  right = channels == 2 ? frame[1] : frame[0];
  // The position is that of the next frame to play, hence the added one.
  playPosition.store(block.startFrame + readOffset + 1, std::memory_order_release);
  // Advancing the index hands the slot back to the worker, so it must follow the last read of the
  // samples.
  if (++readOffset >= block.frames) {
    readOffset = 0;
    readIndex.store(r + 1, std::memory_order_release);
  }
}

bool StreamingPreview::Impl::peekFrame(std::uint64_t ahead, float& left, float& right) const noexcept {
  const std::uint64_t current = generation.load(std::memory_order_acquire);
  const std::uint64_t r = readIndex.load(std::memory_order_relaxed);
  const std::uint64_t w = writeIndex.load(std::memory_order_acquire);
  // The offset applies only when the front block is current. With 10 frames taken and `ahead` 5
  // the position is 15; if that block holds 12 frames, the answer is frame 3 of the next current
  // block.
  std::uint64_t position = (r != w && ring[r % ringBlocks].generation == current ? readOffset : 0) + ahead;
  for (std::uint64_t k = 0; k < ringBlocks && r + k < w; ++k) {
    const PreviewBlock& block = ring[(r + k) % ringBlocks];
    if (block.generation != current)
      continue;
    if (position < block.frames) {
      const float* frame = block.samples.data() + position * channels;
      left = frame[0];
      right = channels == 2 ? frame[1] : frame[0];
      return true;
    }
    position -= block.frames;
  }
  return false;
}

// ---- handle ----

StreamingPreview::StreamingPreview(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The worker uses the state through a raw pointer, so it must be joined before `impl_` is
// destroyed. Children are released afterwards, and the destructor of each joins its own worker.
StreamingPreview::~StreamingPreview() {
  impl_->stopFlag.store(true, std::memory_order_release);
  if (impl_->worker.joinable())
    impl_->worker.join();
}

std::uint64_t StreamingPreview::stateBytes() noexcept {
  return sizeof(Impl);
}

std::shared_ptr<StreamingPreview> StreamingPreview::createLeaf(Leaf source, std::uint32_t outputRate,
                                                               std::uint32_t mask,
                                                               std::shared_ptr<const engine::DecodedAudio> original,
                                                               std::optional<double> tempo) {
  auto impl = std::make_unique<Impl>();
  impl->source = std::move(source.source);
  impl->sourceRate = source.sourceRate;
  impl->sourceFrames = source.sourceFrames;
  impl->channels = source.channels;
  impl->tempo = tempo;
  impl->original = std::move(original);
  impl->outputRate = outputRate;
  impl->totalFrames = engine::convertedFrameCount(source.sourceFrames, source.sourceRate, outputRate);
  impl->availableMask = 1;
  impl->audibleMask.store(mask);
  impl->appliedMask = mask;
  impl->fadeLength = fadeLengthFor(outputRate);
  for (unsigned i = 0; i < gainCount; ++i)
    impl->gains[i] = targetGain(mask, i);
  // The handle exists before the thread starts, so if starting it throws, the state is cleaned up
  // through the normal destructor.
  std::shared_ptr<StreamingPreview> preview(new StreamingPreview(std::move(impl)));
  ImportPhaseScope timing(ImportPhaseScope::workerStartup);
  Impl* state = preview->impl_.get();
  preview->impl_->worker = std::thread([state] { state->run(); });
  return preview;
}

std::shared_ptr<StreamingPreview> StreamingPreview::create(std::vector<Leaf> sources, std::uint32_t outputRate,
                                                           std::uint32_t initialMask,
                                                           std::shared_ptr<const engine::DecodedAudio> original,
                                                           std::optional<double> tempo) {
  if (sources.empty() || sources.size() > 4)
    throw std::invalid_argument("A streamed preview needs one to four verified sources and a supported output rate.");
  // Three sources give binary 111. Bits beyond that are dropped from the initial mask, unless it
  // asks for the Original alone.
  const std::uint32_t available = (1u << sources.size()) - 1;
  const std::uint32_t mask = initialMask == originalOnly ? originalOnly : initialMask & available;
  if (sources.size() == 1) {
    auto preview = createLeaf(std::move(sources.front()), outputRate, mask, std::move(original), tempo);
    preview->impl_->availableMask = available;
    return preview;
  }
  auto impl = std::make_unique<Impl>();
  impl->sourceRate = sources.front().sourceRate;
  impl->sourceFrames = sources.front().sourceFrames;
  impl->channels = sources.front().channels;
  impl->tempo = tempo;
  impl->original = std::move(original);
  impl->outputRate = outputRate;
  impl->totalFrames = engine::convertedFrameCount(impl->sourceFrames, impl->sourceRate, outputRate);
  impl->availableMask = available;
  impl->audibleMask.store(mask);
  impl->appliedMask = mask;
  impl->fadeLength = fadeLengthFor(outputRate);
  for (unsigned i = 0; i < gainCount; ++i)
    impl->gains[i] = targetGain(mask, i);
  // The mix reads its children's rings directly and applies its own gains, so the mask of 1 given
  // to them plays no part there. The Original and tempo stay with the mix.
  for (Leaf& source : sources)
    impl->children.push_back(createLeaf(std::move(source), outputRate, 1, nullptr, std::nullopt));
  return std::shared_ptr<StreamingPreview>(new StreamingPreview(std::move(impl)));
}

// Waits until each leaf has a current block, polling once a millisecond. It moves the rings' read
// side, so it must not run while another thread renders the same preview.
void StreamingPreview::prime(const std::function<bool()>& shouldCancel, int timeoutMs) {
  if (timeoutMs < 1)
    throw std::invalid_argument("Preview priming timeout must be positive.");
  ImportPhaseScope timing(ImportPhaseScope::streamingWait);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (shouldCancel && shouldCancel())
      throw std::runtime_error("Preview preparation cancelled.");
    if (hasFailed())
      throw std::runtime_error("Could not prepare streamed preview audio.");
    // In the loop below the call stands before `&& primed`, so it runs for each child and clears
    // outdated blocks even when an earlier child is not ready.
    bool primed = true;
    if (impl_->isLeaf())
      primed = impl_->leafPrimed();
    else
      for (auto& child : impl_->children)
        primed = child->impl_->leafPrimed() && primed;
    if (primed)
      return;
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("Streamed preview preparation timed out.");
    sleepMs(1);
  }
}

// Clamps to the last frame, which presumes a preview of at least one frame. The generation is
// raised last because it is what makes the worker look at the new start.
void StreamingPreview::seek(std::uint64_t frame) noexcept {
  frame = std::min(frame, impl_->totalFrames - 1);
  impl_->requestedStart.store(frame, std::memory_order_release);
  impl_->playPosition.store(frame, std::memory_order_release);
  impl_->generation.fetch_add(1, std::memory_order_acq_rel);
  for (auto& child : impl_->children)
    child->seek(frame);
}

// Returns false only when the Original is asked for and there is none. A mask of 0 is accepted and
// gives silence while the position still advances. The change is heard as a fade begun by the next
// `renderBlock`.
bool StreamingPreview::setAudibleSources(std::uint32_t mask) noexcept {
  if (mask == originalOnly) {
    if (!impl_->original)
      return false;
    impl_->audibleMask.store(originalOnly, std::memory_order_release);
    return true;
  }
  impl_->audibleMask.store(mask & impl_->availableMask, std::memory_order_release);
  return true;
}

std::uint32_t StreamingPreview::audibleSources() const noexcept {
  return impl_->audibleMask.load(std::memory_order_acquire);
}

// Produces a single stereo frame. On false both outputs are zero and no current frame is consumed,
// so stems that are ready wait for those that are not.
bool StreamingPreview::renderBlock(float& left, float& right) noexcept {
  left = right = 0.0f;
  Impl& s = *impl_;
  if (hasFailed())
    return false;
  if (s.isLeaf()) {
    if (!s.leafPrimed())
      return false;
  } else {
    bool primed = true;
    for (auto& child : s.children)
      primed = child->impl_->leafPrimed() && primed;
    if (!primed)
      return false;
  }

  const std::uint32_t mask = s.audibleMask.load(std::memory_order_acquire);
  // A change in the middle of a fade starts a full-length fade from the gains reached so far,
  // which avoids a jump.
  if (mask != s.appliedMask) {
    s.appliedMask = mask;
    s.fadeRemaining = s.fadeLength;
  }
  stepGains(s.gains, mask, s.fadeRemaining);

  // Read before any frame is taken, because `takeFrame` advances this position on a leaf; the
  // Original below needs the frame being played now.
  const std::uint64_t before = s.playPosition.load(std::memory_order_relaxed);
  FrameMix mix;
  if (s.isLeaf()) {
    float l, r;
    s.takeFrame(l, r);
    mix.add(s.gains[0], l, r);
  } else {
    // Muted stems are consumed as well, which keeps them aligned for when they are faded back in.
    for (std::size_t i = 0; i < s.children.size(); ++i) {
      float l, r;
      s.children[i]->impl_->takeFrame(l, r);
      mix.add(s.gains[i], l, r);
    }
    s.playPosition.store(before + 1, std::memory_order_release);
  }
  if (s.original && s.gains[originalGain] != 0.0f) {
    float l, r;
    originalFrame(*s.original, before, l, r);
    mix.add(s.gains[originalGain], l, r);
  }
  left = mix.left();
  right = mix.right();
  return true;
}

// Looks ahead without consuming, so repeated calls begin at the same frame until playback or a
// seek moves it. It covers at most 3 ms, rounded up: 133 frames at 44100 Hz.
std::size_t StreamingPreview::render(std::span<float> stereo) noexcept {
  const Impl& s = *impl_;
  if (hasFailed())
    return 0;
  const std::size_t limit = static_cast<std::size_t>((std::uint64_t{s.outputRate} * 3 + 999) / 1000);
  const std::size_t n = std::min(limit, stereo.size() / 2);
  // The fade runs on copies, giving the gains `renderBlock` would reach without disturbing its
  // state.
  std::array<float, gainCount> gains = s.gains;
  const std::uint32_t mask = s.audibleMask.load(std::memory_order_acquire);
  std::uint32_t fadeRemaining = mask != s.appliedMask ? s.fadeLength : s.fadeRemaining;
  const std::uint64_t position = s.playPosition.load(std::memory_order_relaxed);
  std::size_t i = 0;
  for (; i < n; ++i) {
    stepGains(gains, mask, fadeRemaining);
    FrameMix mix;
    bool ok = true;
    if (s.isLeaf()) {
      float l, r;
      ok = s.peekFrame(i, l, r);
      if (ok)
        mix.add(gains[0], l, r);
    } else {
      for (std::size_t c = 0; c < s.children.size() && ok; ++c) {
        float l, r;
        ok = s.children[c]->impl_->peekFrame(i, l, r);
        if (ok)
          mix.add(gains[c], l, r);
      }
    }
    // A frame counts only if each stem can supply it, so the result may be shorter than requested,
    // or 0.
    if (!ok)
      break;
    if (s.original && gains[originalGain] != 0.0f) {
      float l, r;
      originalFrame(*s.original, position + i, l, r);
      mix.add(gains[originalGain], l, r);
    }
    stereo[2 * i] = mix.left();
    stereo[2 * i + 1] = mix.right();
  }
  return i;
}

// A mix has no worker to set its own flag; its failures come from the children.
bool StreamingPreview::hasFailed() const noexcept {
  if (impl_->failedFlag.load(std::memory_order_acquire))
    return true;
  for (const auto& child : impl_->children)
    if (child->hasFailed())
      return true;
  return false;
}

std::uint64_t StreamingPreview::frameCount() const noexcept {
  return impl_->totalFrames;
}

std::uint64_t StreamingPreview::sourceFrameCount() const noexcept {
  return impl_->sourceFrames;
}

std::uint32_t StreamingPreview::sampleRate() const noexcept {
  return impl_->outputRate;
}

std::uint64_t StreamingPreview::playPosition() const noexcept {
  return impl_->playPosition.load(std::memory_order_acquire);
}

std::optional<double> StreamingPreview::tempo() const noexcept {
  return impl_->tempo;
}

void StreamingPreview::setFirstOutputTracking(bool on) noexcept {
  impl_->tracking.store(on, std::memory_order_release);
}

// Keeps the first report made while tracking is on and ignores later ones. Turning tracking off
// does not erase it.
void StreamingPreview::noteFirstOutput(std::uint64_t position, std::uint64_t frameInCallback,
                                       std::uint64_t callbackFrames) noexcept {
  Impl& s = *impl_;
  if (!s.tracking.load(std::memory_order_acquire) || s.recorded.load(std::memory_order_relaxed))
    return;
  // Nanoseconds on the steady clock, meaningful only against other readings of that clock.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  s.firstTime.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), std::memory_order_relaxed);
  s.firstPosition.store(position, std::memory_order_relaxed);
  s.firstFrameInCallback.store(frameInCallback, std::memory_order_relaxed);
  s.firstCallbackFrames.store(callbackFrames, std::memory_order_relaxed);
  // Stored last with release, so `firstOutput` sees the four values complete once it sees this
  // flag.
  s.recorded.store(true, std::memory_order_release);
}

std::optional<StreamingPreview::FirstOutput> StreamingPreview::firstOutput() const noexcept {
  const Impl& s = *impl_;
  if (!s.recorded.load(std::memory_order_acquire))
    return std::nullopt;
  return FirstOutput{s.firstTime.load(std::memory_order_relaxed), s.firstPosition.load(std::memory_order_relaxed),
                     s.firstFrameInCallback.load(std::memory_order_relaxed),
                     s.firstCallbackFrames.load(std::memory_order_relaxed)};
}

void StreamingPreview::holdWorkersBeforeCopy(bool hold) noexcept {
  impl_->holdBeforeCopy.store(hold, std::memory_order_release);
  for (auto& child : impl_->children)
    child->holdWorkersBeforeCopy(hold);
}

// True as soon as one worker is waiting; the others may still be on their way.
bool StreamingPreview::workersHeldBeforeCopy() const noexcept {
  if (impl_->heldBeforeCopy.load(std::memory_order_acquire))
    return true;
  for (const auto& child : impl_->children)
    if (child->workersHeldBeforeCopy())
      return true;
  return false;
}

} // namespace sorvane::prototype
