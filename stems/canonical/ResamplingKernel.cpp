/*
 * Supplies the windowed-sinc weights that bring a source rate to 44100 Hz. loadResamplingKernel
 * either reads a complete coefficient file or computes a compact form in which the near-zero ends
 * of a phase share one value. Both start from kernelGeometry, and computed weights come from
 * kernelValue. kernelFileBytes writes the layout that readKernelFile checks, so the two must
 * change together.
 */
#include "stems/canonical/ResamplingKernel.h"

#include "platform/RegularFileStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>
#include <stdexcept>

namespace demucs::canonical {

namespace {

constexpr int kZeros = 24;
constexpr double kRolloff = 0.945;
constexpr char kMagic[8] = {'J', 'U', 'L', 'I', 'U', 'S', '2', '8'};
constexpr std::array<std::uint32_t, 9> kFileRates = {8000, 16000, 22050, 32000, 48000, 88200, 96000, 176400, 192000};

// The smaller of the two reduced rates sets the passband, so downsampling filters out what 44100
// Hz cannot hold. From 48000 Hz this is 147 * 0.945 = 138.915.
double cutoff(const ResamplingKernel& k) {
  return static_cast<double>(std::min(k.up, k.down)) * kRolloff;
}

std::uint32_t readU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

ResamplingKernel readKernelFile(std::uint32_t rate, const std::filesystem::path& directory,
                                const Callbacks& callbacks) {
  ResamplingKernel kernel = kernelGeometry(rate);
  reportProgress(callbacks, 1, 0, 1);
  if (!callbacks.kernelCheck)
    throw std::runtime_error("verified kernel callback required");
  const auto path = directory / (std::to_string(rate) + ".jkr");
  // No result is looked at, so the callback can refuse a file only by throwing.
  callbacks.kernelCheck(path);
  throwIfCancelled(callbacks);

  std::ifstream in;
  sorvane::platform::openRegularFileStream(in, path, std::ios::binary);
  unsigned char header[24];
  const std::uint64_t count = static_cast<std::uint64_t>(kernel.up) * kernel.taps;
  // The header is the 8-byte magic and four little-endian numbers: rate, down, up and width. taps
  // is not stored because it follows from down and width.
  if (!in || !in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, kMagic, 8) != 0 ||
      readU32(header + 8) != rate || readU32(header + 12) != kernel.down || readU32(header + 16) != kernel.up ||
      readU32(header + 20) != kernel.width)
    throw std::runtime_error("kernel identity mismatch");
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The exact size rules out both cut-off files and trailing bytes: 48000 Hz needs 24 + 4 * 147 *
  // 216 = 127032.
  if (ec || size != 24 + 4 * count)
    throw std::runtime_error("kernel identity mismatch");

  std::vector<unsigned char> bytes(4 * count);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    throw std::runtime_error("invalid kernel");
  kernel.table.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t bits = readU32(bytes.data() + 4 * i);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value))
      throw std::runtime_error("invalid kernel");
    kernel.table[i] = value;
  }
  kernel.fullTable = true;
  return kernel;
}

ResamplingKernel generateCompact(std::uint32_t rate, const Callbacks& callbacks) {
  ResamplingKernel kernel = kernelGeometry(rate);
  const double sr = cutoff(kernel);
  const std::int64_t width = kernel.width;
  const std::int64_t lastPosition = width + kernel.down - 1;
  // Distance from the centre, in input frames, at which kernelValue starts to clamp: 160 * 24 /
  // 138.915, about 27.64, from 48000 Hz.
  const double radius = static_cast<double>(kernel.down) * kZeros / sr;
  kernel.compact.resize(kernel.up);
  for (std::uint32_t p = 0; p < kernel.up; ++p) {
    if (p % 256 == 0)
      reportProgress(callbacks, 2, p, kernel.up);
    const double centre = static_cast<double>(kernel.down) * p / kernel.up;
    // Three spare positions on each side absorb rounding, and the limits keep the range within the
    // taps. From 48000 Hz, phase 0 runs from max(-28, -31) = -28 to min(31, 187) = 31: 60 stored
    // weights instead of 216.
    const std::int64_t j0 = std::max<std::int64_t>(-width, static_cast<std::int64_t>(std::floor(centre - radius)) - 3);
    const std::int64_t j1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + radius)) + 3, lastPosition);
    // The edge position lies beyond every window, where T is clamped.
    const float edge = kernelValue(kernel, -(width + kernel.down), p);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(j1 - j0 + 1));
    for (std::int64_t j = j0; j <= j1; ++j)
      values.push_back(kernelValue(kernel, j, p));
    // Taps that are not stored still count, each with the edge value; in the example above that is
    // 216 - 60 = 156 of them.
    double sum = static_cast<double>(kernel.taps - (j1 - j0 + 1)) * edge;
    for (float v : values)
      sum += v;
    const float total = static_cast<float>(sum);
    CompactPhase& phase = kernel.compact[p];
    phase.firstTap = static_cast<std::uint32_t>(j0 + width);
    // Scaled by the same total as the coefficients, because resampleCompact applies it to the
    // whole window.
    phase.edge = edge / total;
    phase.coefficients.reserve(values.size());
    for (float v : values)
      phase.coefficients.push_back(v / total);
  }
  return kernel;
}

} // namespace

std::string ResamplingKernel::methodText() const {
  return fullTable ? kFileKernelMethod : kGeneratedKernelMethod;
}

std::uint64_t ResamplingKernel::sizeInBytes() const {
  if (fullTable)
    return 4ull * up * taps;
  std::uint64_t size = 0;
  for (const auto& phase : compact)
    size += 4ull * phase.coefficients.size() + 32;
  return size;
}

ResamplingKernel kernelGeometry(std::uint32_t sourceRate) {
  if (sourceRate == 0 || sourceRate == 44100)
    throw std::invalid_argument("resampling kernel rate invalid");
  ResamplingKernel k;
  // 48000 and 44100 share the divisor 300, so down = 160 and up = 147; width is then ceil(27.64) =
  // 28 and taps 160 + 56 = 216.
  const std::uint32_t g = std::gcd(sourceRate, 44100u);
  k.down = sourceRate / g;
  k.up = 44100 / g;
  k.width = static_cast<std::uint32_t>(std::ceil(static_cast<double>(k.down) * kZeros / cutoff(k)));
  // Phase centres move across almost down input frames, so the window spans down plus one width on
  // both sides.
  k.taps = k.down + 2 * k.width;
  return k;
}

// The points where values round to float fix the last bits of the coefficients, so rearranging
// this arithmetic can change the resampled output.
float kernelValue(const ResamplingKernel& geometry, std::int64_t j, std::uint32_t p) {
  const float offset = static_cast<float>(static_cast<double>(p) / geometry.up);
  float t = (static_cast<float>(j) / static_cast<float>(geometry.down) - offset) * static_cast<float>(cutoff(geometry));
  // Past 24 zero crossings the squared cosine would rise again and give weight to distant frames;
  // clamping holds the value at its tiny edge level. The function is even in t, so both ends give
  // the same edge value.
  t = std::clamp(t, -static_cast<float>(kZeros), static_cast<float>(kZeros));
  const float x = t * 3.1415927f;
  const float c = std::cos(x / static_cast<float>(kZeros) / 2.0f);
  const float window = c * c;
  const float sinc = x == 0.0f ? 1.0f : std::sin(x) / x;
  return sinc * window;
}

bool hasKernelFile(std::uint32_t sourceRate) {
  return std::find(kFileRates.begin(), kFileRates.end(), sourceRate) != kFileRates.end();
}

ResamplingKernel loadResamplingKernel(std::uint32_t sourceRate, const std::filesystem::path& kernelDirectory,
                                      bool forceGeneration, const Callbacks& callbacks) {
  // The directory and kernelCheck matter just on this path; 11025 Hz, for example, has no file and
  // is generated.
  if (!forceGeneration && hasKernelFile(sourceRate))
    return readKernelFile(sourceRate, kernelDirectory, callbacks);
  return generateCompact(sourceRate, callbacks);
}

std::vector<float> generateFullTable(const ResamplingKernel& geometry) {
  std::vector<float> table(static_cast<std::size_t>(geometry.up) * geometry.taps);
  const std::int64_t width = geometry.width;
  for (std::uint32_t p = 0; p < geometry.up; ++p) {
    float* row = table.data() + static_cast<std::size_t>(p) * geometry.taps;
    double sum = 0.0;
    for (std::uint32_t t = 0; t < geometry.taps; ++t) {
      row[t] = kernelValue(geometry, static_cast<std::int64_t>(t) - width, p);
      sum += row[t];
    }
    // Each phase is divided by its own sum, so a constant input keeps its level whichever phase
    // computes the frame.
    const float total = static_cast<float>(sum);
    for (std::uint32_t t = 0; t < geometry.taps; ++t)
      row[t] /= total;
  }
  return table;
}

std::vector<std::uint8_t> kernelFileBytes(std::uint32_t sourceRate) {
  const ResamplingKernel geometry = kernelGeometry(sourceRate);
  const auto table = generateFullTable(geometry);
  std::vector<std::uint8_t> out(kMagic, kMagic + 8);
  putU32(out, sourceRate);
  putU32(out, geometry.down);
  putU32(out, geometry.up);
  putU32(out, geometry.width);
  out.reserve(out.size() + 4 * table.size());
  for (float v : table) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(out, bits);
  }
  return out;
}

} // namespace demucs::canonical
