/*
 * Converts a WAV file to the fixed stereo float form and publishes it at a path that must not
 * exist yet. canonicalize settles the output frame count first, because the header goes out before
 * the samples. Frames then flow from a WavReader, directly or through one of two resampling loops,
 * into a CanonicalWriter whose file sits in a ScratchFolder beside the output. That file is
 * finished before it is moved into place, so a failure during conversion leaves nothing at the
 * output path.
 */
#include "stems/canonical/Canonicalize.h"

#include "platform/NewFile.h"
#include "platform/NoReplaceMove.h"
#include "stems/canonical/ResamplingKernel.h"
#include "stems/canonical/StereoDot.h"
#include "stems/canonical/WavReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace demucs::canonical {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBufferFrames = 65536;
// Shared by the whole process and atomic, so conversions on several threads draw different
// numbers; the process id in the name separates processes.
std::atomic<std::uint64_t> scratchCounter{0};

void putU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putU16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

} // namespace

std::array<unsigned char, kCanonicalHeaderBytes> canonicalHeader(std::uint64_t frames) {
  std::array<unsigned char, kCanonicalHeaderBytes> h{};
  // The narrowing needs frames to be at most kMaxCanonicalFrames, which canonicalize checks. At
  // that limit the RIFF size below is 48 + 8 * 536870905 = 4294967288; one more frame makes it
  // 2^32, which wraps to 0.
  const auto n = static_cast<std::uint32_t>(frames);
  std::memcpy(&h[0], "RIFF", 4);
  putU32(&h[4], 48 + 8 * n);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  putU32(&h[16], 16);
  putU16(&h[20], 3);
  putU16(&h[22], 2);
  putU32(&h[24], kCanonicalRate);
  putU32(&h[28], kCanonicalRate * 8);
  putU16(&h[32], 8);
  putU16(&h[34], 32);
  std::memcpy(&h[36], "fact", 4);
  putU32(&h[40], 4);
  putU32(&h[44], n);
  std::memcpy(&h[48], "data", 4);
  putU32(&h[52], 8 * n);
  return h;
}

namespace {

// Owns the conversion's scratch folder and removes it on every exit.
class ScratchFolder {
public:
  ScratchFolder(const fs::path& parent, const Callbacks& callbacks) : callbacks_(callbacks) {
    std::error_code ec;
    if (!fs::is_directory(parent, ec))
      throw std::runtime_error("caller must provide existing scratch parent");
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto name = ".canonical-" + std::to_string(::getpid()) + "-" + std::to_string(scratchCounter.fetch_add(1));
      const fs::path candidate = parent / name;
      // A taken name makes create_directory return false, and the loop tries the next number;
      // other errors throw at once.
      if (fs::create_directory(candidate)) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot acquire unique canonical scratch directory");
  }
  // After a published conversion the folder is empty and the first remove succeeds. After a
  // failure the staged file may still be inside, so the folder is emptied and removal tried again.
  // If it cannot be removed, cleanupNote gets the path and the last error.
  ~ScratchFolder() {
    std::error_code ec;
    for (int attempt = 0; attempt < 10; ++attempt) {
      ec.clear();
      fs::remove(path_, ec);
      if (!ec || ec == std::errc::no_such_file_or_directory)
        return;
      if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied)
        break;
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(path_, ignored))
        fs::remove_all(entry.path(), ignored);
    }
    if (callbacks_.cleanupNote)
      callbacks_.cleanupNote(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

private:
  const Callbacks& callbacks_;
  fs::path path_;
};

// Collects output frames and writes them in 512 KiB pieces.
class CanonicalWriter {
public:
  explicit CanonicalWriter(const fs::path& path) {
    try {
      file_.emplace(path, 1 << 16);
    } catch (const std::system_error&) {
      throw std::runtime_error("cannot create output");
    }
    buffer_.reserve(2 * kBufferFrames);
  }
  void header(std::uint64_t frames) {
    const auto h = canonicalHeader(frames);
    write(h.data(), h.size());
  }
  void frame(float left, float right) {
    if (!std::isfinite(left) || !std::isfinite(right))
      throw std::runtime_error("non-finite output");
    buffer_.push_back(left);
    buffer_.push_back(right);
    ++written_;
    if (buffer_.size() == 2 * kBufferFrames)
      flush();
  }
  std::uint64_t written() const { return written_; }
  // Must be called after the last frame: the destructor does not flush, and up to 65535 frames may
  // still wait in buffer_.
  void finish() {
    flush();
    try {
      file_->finish();
    } catch (const std::system_error&) {
      throw std::runtime_error("output close failed");
    }
  }

private:
  void flush() {
    // The floats are written as they lie in memory, so their size and the host's little-endian
    // order are part of the file format.
    static_assert(sizeof(float) == 4);
    write(buffer_.data(), buffer_.size() * sizeof(float));
    buffer_.clear();
  }
  void write(const void* bytes, std::size_t count) {
    try {
      file_->write(bytes, count);
    } catch (const std::system_error&) {
      throw std::runtime_error("output write failed");
    }
  }

  std::optional<sorvane::platform::NewFile> file_;
  std::vector<float> buffer_;
  std::uint64_t written_ = 0;
};

// Window of taps input frames starting at s: a pointer into the cached block
// when the window lies inside one, else a gathered copy with the ends repeated.
const float* window(WavReader& reader, std::int64_t s, std::uint32_t taps, std::vector<float>& gathered) {
  if (s >= 0 && static_cast<std::uint64_t>(s) + taps <= reader.frames()) {
    std::uint64_t blockStart = 0;
    std::uint64_t blockFrames = 0;
    const float* block = reader.blockAt(s, blockStart, blockFrames);
    // The returned pointer goes into the reader's cache and lasts until that slot is reloaded, so
    // callers use it before asking for another window.
    if (static_cast<std::uint64_t>(s) + taps <= blockStart + blockFrames)
      return block + 2 * (static_cast<std::uint64_t>(s) - blockStart);
  }
  // Reached when the window crosses a block boundary or an end of the source. frameAt clamps its
  // index: with s = -28, taps 0 to 27 repeat frame 0.
  for (std::uint32_t t = 0; t < taps; ++t) {
    const auto f = reader.frameAt(s + t);
    gathered[2 * t] = f[0];
    gathered[2 * t + 1] = f[1];
  }
  return gathered.data();
}

void resampleTable(WavReader& reader, const ResamplingKernel& k, std::uint64_t outputFrames, CanonicalWriter& out,
                   const Callbacks& callbacks) {
  std::vector<float> gathered(2 * k.taps);
  for (std::uint64_t i = 0; i < outputFrames; ++i) {
    if (i % 1024 == 0)
      reportProgress(callbacks, 3, i, outputFrames);
    // Output frame i is phase p of group h. From 48000 Hz, up is 147, down 160 and width 28, so i
    // = 300 gives h = 2, p = 6 and a window starting at 2 * 160 - 28 = 292.
    const std::uint64_t h = i / k.up;
    const std::uint32_t p = static_cast<std::uint32_t>(i % k.up);
    const std::int64_t s = static_cast<std::int64_t>(h * k.down) - k.width;
    const float* in = window(reader, s, k.taps, gathered);
    const float* coeff = k.table.data() + static_cast<std::size_t>(p) * k.taps;
    double left = 0.0;
    double right = 0.0;
    dotStereo(in, coeff, k.taps, 0.0, left, right);
    out.frame(static_cast<float>(left), static_cast<float>(right));
  }
}

// Taps outside a phase's stored range all weigh edge, so the full sum equals edge times the
// window's plain sum, plus (coefficient - edge) over the stored taps. For samples 1, 2, 3, 4, edge
// 0.1 and stored weights 0.5, 0.3 on the middle two, that is 10 * 0.1 + 2 * 0.4 + 3 * 0.2 = 2.4,
// the same as 0.1 + 1.0 + 0.9 + 0.4.
void resampleCompact(WavReader& reader, const ResamplingKernel& k, std::uint64_t outputFrames, CanonicalWriter& out,
                     const Callbacks& callbacks) {
  std::vector<float> gathered(2 * k.taps);
  std::uint64_t sumsBlock = ~0ull;
  double sumLeft = 0.0;
  double sumRight = 0.0;
  for (std::uint64_t i = 0; i < outputFrames; ++i) {
    if (i % 1024 == 0)
      reportProgress(callbacks, 3, i, outputFrames);
    const std::uint64_t h = i / k.up;
    const std::uint32_t p = static_cast<std::uint32_t>(i % k.up);
    const std::int64_t s = static_cast<std::int64_t>(h * k.down) - k.width;
    const float* in = window(reader, s, k.taps, gathered);
    // The window start depends on h alone, so the phases of a group share these sums. The start
    // value of sumsBlock matches no group and forces the first computation.
    if (h != sumsBlock) {
      sumLeft = 0.0;
      sumRight = 0.0;
      for (std::uint32_t t = 0; t < k.taps; ++t) {
        sumLeft += in[2 * t];
        sumRight += in[2 * t + 1];
      }
      sumsBlock = h;
    }
    const CompactPhase& phase = k.compact[p];
    const double edge = phase.edge;
    double left = 0.0;
    double right = 0.0;
    dotStereo(in + 2 * static_cast<std::size_t>(phase.firstTap), phase.coefficients.data(), phase.coefficients.size(),
              edge, left, right);
    left += sumLeft * edge;
    right += sumRight * edge;
    out.frame(static_cast<float>(left), static_cast<float>(right));
  }
}

} // namespace

std::uint64_t canonicalFrameCount(std::uint64_t sourceFrames, std::uint32_t sourceRate) {
  if (sourceRate == kCanonicalRate)
    return sourceFrames;
  const std::uint32_t g = std::gcd(sourceRate, kCanonicalRate);
  const std::uint64_t down = sourceRate / g;
  const std::uint64_t up = kCanonicalRate / g;
  // Whole groups of down source frames plus one, times up; this caps a float below that rounded
  // upward.
  const std::uint64_t bound = up * (sourceFrames / down + 1);
  // The cast to float is part of the count: beyond 2^24 it rounds to multiples of 2 or more.
  // 18260960 frames at 48000 Hz scale to exactly 16777257, and the float yields 16777256. Staying
  // in double would change output lengths.
  const float scaled = static_cast<float>(static_cast<double>(up) * static_cast<double>(sourceFrames) / down);
  return std::min(bound, static_cast<std::uint64_t>(scaled));
}

CanonicalResult canonicalize(const CanonicalRequest& request, const Callbacks& callbacks) {
  reportProgress(callbacks, 0, 0, 0);
  auto reader = readWav(request.input, callbacks);
  CanonicalResult result;
  result.sourceFrames = reader->frames();
  result.sourceRate = reader->rate();
  result.sourceChannels = reader->channels();
  result.sourceBits = reader->bits();
  result.sourceIsFloat = reader->isFloat();
  if (result.sourceRate < 8000 || result.sourceRate > 192000 || result.sourceFrames >= (1ull << 32))
    throw std::runtime_error("unsupported source frame/rate range");
  result.outputFrames = canonicalFrameCount(result.sourceFrames, result.sourceRate);
  if (result.outputFrames < 2)
    throw std::runtime_error("reject canonical frame count <2");
  if (result.outputFrames > kMaxCanonicalFrames)
    throw std::runtime_error("canonical output exceeds supported RIFF size");
  // symlink_status does not follow links, so a dangling link at the output path also counts as
  // existing.
  if (request.output.empty() || fs::exists(fs::symlink_status(request.output)))
    throw std::runtime_error("output exists or is empty");

  // Scratch goes into the output's own folder so that the final move need not cross file systems.
  const fs::path parent = request.output.has_parent_path() ? request.output.parent_path() : fs::current_path();
  ScratchFolder scratch(parent, callbacks);
  const fs::path staged = scratch.path() / "canonical.wav";
  {
    CanonicalWriter out(staged);
    out.header(result.outputFrames);
    if (result.sourceRate == kCanonicalRate) {
      for (std::uint64_t i = 0; i < result.sourceFrames; ++i) {
        if (i % 4096 == 0)
          reportProgress(callbacks, 3, i, result.sourceFrames);
        const auto f = reader->frameAt(static_cast<std::int64_t>(i));
        out.frame(f[0], f[1]);
      }
      result.method = "exact-same-rate";
    } else {
      const ResamplingKernel kernel =
          loadResamplingKernel(result.sourceRate, request.kernelDirectory, request.forceGeneratedKernel, callbacks);
      if (kernel.fullTable)
        resampleTable(*reader, kernel, result.outputFrames, out, callbacks);
      else
        resampleCompact(*reader, kernel, result.outputFrames, out, callbacks);
      result.method = kernel.methodText();
      result.kernelBytes = kernel.sizeInBytes();
    }
    // The reader checks the input before it fetches a block; this call covers changes made since
    // the last fetch.
    reader->checkUnchanged();
    reportProgress(callbacks, 4, result.outputFrames, result.outputFrames);
    // The header already promises outputFrames, so any other number of frames would contradict it.
    if (out.written() != result.outputFrames)
      throw std::runtime_error("frame mismatch");
    out.finish();
  }
  throwIfCancelled(callbacks);
  sorvane::platform::moveWithoutReplacing(staged, request.output, "canonical output publication failed");
  result.outputFileBytes = kCanonicalHeaderBytes + 8 * result.outputFrames;
  result.blocksRead = reader->blocksRead();
  result.framesDecoded = reader->framesDecoded();
  return result;
}

} // namespace demucs::canonical
