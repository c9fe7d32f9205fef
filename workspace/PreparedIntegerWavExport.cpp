/*
 * Exports captured sounds as WAV files in two stages. prepare checks every sound against the
 * limits, renders each to a float spool in a private folder and measures its peaks, which gives
 * one common gain for the group. finalize takes the approved attenuation, turns the spools into
 * verified WAV files and publishes them together. Both stages work on one shared state, in which
 * staged files and their analysis sit at the same index, and a digest ties each spool to what was
 * measured. finalize goes ahead once per export.
 */
#include "workspace/PreparedIntegerWavExport.h"

#include "engine/OfflineSoundRender.h"
#include "engine/SampleRateConversion.h"
#include "engine/SoundBounce.h"
#include "engine/WarmClipper.h"
#include "platform/Random.h"
#include "workspace/ExportSoundRendering.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>

namespace sorvane {

namespace {

// Both the scratch buffers of the spool pass and the read steps of the analysis pass are sized by
// this.
constexpr std::uint64_t blockFrames = 4096;
constexpr std::array<std::uint32_t, 6> exportRates{44100, 48000, 88200, 96000, 176400, 192000};

std::string lowerAscii(std::string text) {
  // Without the cast a byte above 127 could reach tolower as a negative value, which is undefined.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool hasWavExtension(const std::string& name) {
  return name.size() >= 4 && lowerAscii(name.substr(name.size() - 4)) == ".wav";
}

std::filesystem::path fileIn(const juce::File& folder, const std::string& name) {
  return std::filesystem::path(folder.getFullPathName().toStdString()) / name;
}

bool padStageWorks(const IntegerWavExportSound& sound, const WavExportOptions& options, std::uint64_t startFrames,
                   double master) {
  // Tells prepare whether the pad stage has work to do and so needs a second buffer. A master of
  // exactly 1.0 changes nothing and does not count.
  const auto& pad = sound.pad;
  return (options.includePadEnvelope &&
          (startFrames != 0 || pad.attackMilliseconds() != 0 || pad.sustainPercent() != 100)) ||
         (options.includePadBalance && pad.balancePercent() != 0) || master != 1.0;
}

// The sound's own rate at "Source rate", even when pitch and Time rendered
// it at the output's.
std::uint32_t exportRate(const WavExportOptions& options, const engine::DecodedAudio& audio) {
  return options.sampleRate != 0 ? options.sampleRate : audio.sampleRate();
}

// A destination typed into the chooser may name folders that do not exist
// yet. Only its ancestors are made: the destination itself is published by
// a move that never replaces, and mkdir follows no link at what it makes.
void makeDestinationParent(const std::filesystem::path& destination) {
  std::error_code error;
  // An existing folder is no error here, so `error` is tested rather than the return value.
  std::filesystem::create_directories(destination.parent_path(), error);
  if (error)
    throw std::runtime_error("Could not create the export folder: " + error.message() + ".");
}

std::uint64_t randomSeed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Leaves one code of room below the extreme of the encoding for the dither.
double soundGain(const IntegerWavExportSoundAnalysis& sound, std::uint32_t bits) {
  // For 16 bits `full` is 32768. Codes run from -32768 to 32767, so with one code kept free the
  // limits are 32766/32768 upwards and 32767/32768 downwards; a positive peak of 1.0 gives a gain
  // of about 0.99994.
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
  double g = 1.0;
  if (sound.positivePeak > (full - 2) / full)
    g = std::min((full - 2) / full / sound.positivePeak, 1.0);
  if (sound.negativePeak > (full - 1) / full)
    g = std::min((full - 1) / full / sound.negativePeak, g);
  // One step down keeps rounding in the divisions from leaving the scaled peak just over its
  // limit.
  if (g < 1.0)
    g = std::nextafter(g, 0.0);
  return g;
}

} // namespace

void validatePlainWavFileName(const std::string& name) {
  const char* plain = "Every exported sound requires a plain .wav filename.";
  if (name.empty() || name.size() > 255 || !hasWavExtension(name))
    throw std::invalid_argument(plain);
  // Control bytes are tested first because strchr would also match a zero byte, at the end of the
  // list. Bytes from 128 up pass, so UTF-8 names are accepted.
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr)
      throw std::invalid_argument(plain);
  // Windows reserves device names whatever extension follows, so the stem ends at the first dot:
  // "nul.take.wav" is refused as NUL. "com1.wav" is refused too, while "com10.wav" passes because
  // its stem has five characters.
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool numbered =
      stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || numbered)
    throw std::invalid_argument("This WAV filename is reserved by the operating system.");
}

// Runs over the sounds twice. The first pass checks settings and predicts sizes without rendering,
// so a request that cannot fit fails before anything is written; the second renders, spools and
// measures one sound at a time.
std::unique_ptr<PreparedIntegerWavExport>
PreparedIntegerWavExport::prepare(const IntegerWavExportRequest& request, WavExportOptions options,
                                  IntegerWavExportLimits limits, const IntegerWavExportExecution& execution) {
  execution.throwIfCancelled();
  const auto& sounds = request.sounds;
  const bool validBits = options.bitDepth == 16 || options.bitDepth == 24 || options.bitDepth == 32;
  // A rate of 0 means each sound keeps its own source rate.
  const bool validRate = options.sampleRate == 0 ||
                         std::find(exportRates.begin(), exportRates.end(), options.sampleRate) != exportRates.end();
  if (!validBits || !validRate || sounds.empty() || sounds.size() > 128 ||
      (!request.destinationIsFolder && sounds.size() != 1))
    throw std::invalid_argument("Choose valid WAV settings and 1 to 128 captured sounds.");
  if (!request.destinationIsFolder && !hasWavExtension(request.destination.filename().string()))
    throw std::invalid_argument("Choose a .wav filename for the exported sound.");
  limits = clampWavExportLimits(limits);

  std::uint64_t floatTotal = 0, wavTotal = 0;
  std::vector<std::string> names;
  for (const auto& sound : sounds) {
    execution.throwIfCancelled();
    // Audio tied to an older renderer version is accepted, since that version is handed on to the
    // frame count and the render.
    const auto availability = sound.renderer.availability();
    if (!sound.audio || (availability != engine::RendererAvailability::current &&
                         availability != engine::RendererAvailability::olderVersion))
      throw std::invalid_argument("WAV export requires captured audio and its supported renderer identity.");
    const auto& audio = *sound.audio;
    sound.edit.validateForSource(audio.frameCount());
    const auto edit = exportEditSettings(sound, options);
    const std::uint16_t rendered = engine::renderOutputChannels(audio, edit, sound.tempo);
    if (rendered != 1 && rendered != 2)
      throw std::invalid_argument("WAV export supports mono or stereo audio.");
    // Pad balance has a say in the channel count, so the rendered and the exported counts are kept
    // apart.
    const std::uint16_t channels = exportOutputChannels(rendered, sound.pad, options.includePadBalance);
    if (audio.sampleRate() < 8000 || audio.sampleRate() > 192000)
      throw std::invalid_argument("WAV export supports retained sample rates from 8 to 192 kHz.");
    if (request.destinationIsFolder) {
      validatePlainWavFileName(sound.fileName);
      // Names are compared in lower case because "Kick.wav" and "kick.wav" would be one file on a
      // file system that ignores case.
      const auto lower = lowerAscii(sound.fileName);
      if (std::find(names.begin(), names.end(), lower) != names.end())
        throw std::invalid_argument("Every exported sound needs a unique filename.");
      names.push_back(lower);
    }
    const std::uint64_t frames =
        engine::playedFrameCount(audio, edit, sound.playbackRate, sound.renderer.compatibilityVersion(), sound.tempo);
    const std::uint32_t renderRate = engine::playedFrameRate(audio, edit, sound.playbackRate);
    // Called for its limit check; the size it returns is not needed here.
    exportPcmBytes(frames, channels, limits.pcmBytes);
    const double master = options.includeMaster ? static_cast<double>(sound.masterLevel) : 1.0;
    if (!std::isfinite(master) || master < 0.0 || master > 1.0)
      throw std::invalid_argument("WAV export requires a captured Master level between zero and one.");
    const std::uint64_t shift = startShiftFrames(renderRate, edit);
    // The pad stage reads one buffer and fills another, so both sizes together have to fit the PCM
    // limit.
    if (padStageWorks(sound, options, shift, master))
      addWithinBudget(exportPcmBytes(frames, rendered, limits.pcmBytes),
                      exportPcmBytes(frames, channels, limits.pcmBytes), limits.pcmBytes,
                      "Rendering pad settings exceeds the WAV export PCM budget.");
    const std::uint32_t rate = exportRate(options, audio);
    const std::uint64_t converted = engine::convertedFrameCount(frames, renderRate, rate);
    checkResamplingWork(converted, channels, renderRate, rate, limits);
    // Four bytes per sample: 44,100 stereo frames add 352,800 bytes.
    floatTotal = addWithinBudget(floatTotal, exportPcmBytes(converted, channels, limits.pcmBytes),
                                 limits.floatStagingBytes, "This export exceeds the group float-staging budget.");
    wavTotal = addWithinBudget(wavTotal, stagedWavFileBytes(converted, channels, options.bitDepth),
                               limits.wavOutputBytes, "This export exceeds the group WAV-output budget.");
  }
  // Spools and WAV files are added together because they share the disk: finalize removes a spool
  // only after its WAV has been verified.
  const std::uint64_t stagingTotal = addWithinBudget(floatTotal, wavTotal, limits.stagingDiskBytes,
                                                     "This export exceeds the total staging-disk budget.");
  // Folders are made only once every sound has passed, so a request refused above creates none.
  // The parent comes before the space check, which looks at that path.
  makeDestinationParent(request.destination);
  checkWavExportDiskSpace(request.destination.parent_path(), stagingTotal, execution);

  // A seed supplied by the caller makes the dither repeatable.
  const std::uint64_t seed = execution.ditherSeed ? *execution.ditherSeed : randomSeed();
  // From here a failure drops the state, and with it the private folder.
  auto state = createPrivateWavExportFolder(request, options, limits, seed);
  const auto& folder = *state->privateFolder;
  const std::uint64_t count = sounds.size();
  const auto cancelled = [&execution] { return platform::isCancelled(execution.cancelled); };
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto& sound = sounds[i];
    const auto& audio = *sound.audio;
    IntegerWavExportStagedSound staged;
    // Spools are named by index, independent of the names the sounds are exported under.
    staged.spoolFile = fileIn(folder.folder(), "pcm-" + std::to_string(i));
    IntegerWavExportSoundAnalysis analysis;
    if (request.destinationIsFolder) {
      staged.stagedWav = fileIn(folder.file(), sound.fileName);
      analysis.fileName = sound.fileName;
    } else {
      staged.stagedWav = fileIn(folder.folder(), "sound.wav");
      analysis.fileName = request.destination.filename().string();
    }
    execution.report(0, staged.spoolFile, i, count, 0, audio.frameCount());
    const auto edit = exportEditSettings(sound, options);
    const double master = options.includeMaster ? static_cast<double>(sound.masterLevel) : 1.0;
    // The same edit, playback rate, renderer version and tempo went into the predicted frame
    // count, so the two passes have to be changed together.
    const auto bounced =
        engine::bounceAsPlayedAt(sound.audio, edit, sound.playbackRate, limits.pcmBytes,
                                 sound.renderer.compatibilityVersion(), execution.cancelled, sound.tempo);
    const auto rendered = renderExportPadSettings(
        bounced, sound.pad, options.includePadEnvelope, options.includePadBalance, static_cast<float>(master),
        limits.pcmBytes, execution.cancelled, startShiftFrames(bounced.sampleRate(), edit));
    execution.report(0, staged.spoolFile, i, count, rendered.frameCount(), rendered.frameCount());

    const std::uint32_t rate = exportRate(options, audio);
    const std::uint16_t channels = rendered.channelCount();
    // Sizes are worked out again from the audio actually rendered; these values, not the
    // predictions, go into the analysis and the file checks.
    const std::uint64_t frames = engine::convertedFrameCount(rendered.frameCount(), rendered.sampleRate(), rate);
    checkResamplingWork(frames, channels, rendered.sampleRate(), rate, limits);
    staged.spoolBytes = exportPcmBytes(frames, channels, limits.pcmBytes);
    staged.wavBytes = stagedWavFileBytes(frames, channels, options.bitDepth);
    // Checked again for each spool, because free space can shrink while earlier sounds render.
    checkWavExportDiskSpace(folder.folder().getFullPathName().toStdString(), staged.spoolBytes, execution);
    analysis.sampleRate = rate;
    analysis.channels = channels;
    analysis.frames = frames;

    // The open below truncates, so a file already at this path has to be ruled out first.
    requireStagingFileAbsent(staged.spoolFile);
    {
      // Declared before the stream so that it outlives it: the stream may still flush through this
      // memory when it closes. pubsetbuf goes before open because some standard libraries ignore
      // it afterwards.
      auto buffer = std::make_unique<char[]>(16384);
      std::ofstream spool;
      spool.rdbuf()->pubsetbuf(buffer.get(), 16384);
      spool.open(staged.spoolFile, std::ios::binary | std::ios::out | std::ios::trunc);
      if (!spool.is_open())
        throw std::runtime_error("Could not create the private float export spool.");
      // The digest starts from `analysis`, so its rate, channels and frames must be set by now.
      // The analysis pass starts its own digest the same way.
      ExportDigest digest = beginWavDigest(floatExportDigestDomain, analysis, 32);
      engine::WarmClipper warm;
      const bool warmOn = options.includeMaster && sound.masterWarm;
      if (warmOn)
        warm.prepare(rate, true);
      std::vector<float> left(blockFrames), right(blockFrames);
      std::vector<std::uint8_t> block(blockFrames * channels * 4);
      std::uint64_t written = 0;
      const auto source = rendered.samples();
      execution.report(1, staged.spoolFile, i, count, 0, frames);
      engine::convertSampleSpan(
          rendered.frameCount(), channels, rendered.sampleRate(), rate,
          [&](std::uint64_t first, std::span<float> out) {
            execution.throwIfCancelled();
            // `first` counts frames while the source is interleaved samples: frame 4096 of a
            // stereo sound starts at sample 8192.
            std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(first * channels), out.size(), out.begin());
          },
          [&](std::span<const float> samples) {
            execution.report(1, staged.spoolFile, i, count, written, frames);
            const std::size_t k = samples.size();
            // The scratch buffers hold blockFrames frames, so a larger block would overrun them.
            // The last test keeps `written` from passing `frames`, which also keeps the
            // subtraction from wrapping.
            if (k > channels * blockFrames || k % channels != 0 || k / channels > frames - written)
              throw std::runtime_error("The resampler returned unexpected WAV dimensions.");
            for (const float v : samples)
              if (!std::isfinite(v))
                throw std::runtime_error("The exported sound contains non-finite audio.");
            const std::size_t n = k / channels;
            // The warm stage runs after conversion, at the export rate, and one instance serves
            // the whole sound so that it carries on from block to block. It takes separate
            // channels, hence the split and the interleaving afterwards.
            if (warmOn) {
              for (std::size_t f = 0; f < n; ++f) {
                left[f] = samples[f * channels];
                if (channels == 2)
                  right[f] = samples[f * channels + 1];
              }
              warm.process(left.data(), channels == 2 ? right.data() : nullptr, n, true);
              for (std::size_t f = 0; f < n; ++f) {
                std::memcpy(block.data() + (f * channels) * 4, &left[f], 4);
                if (channels == 2)
                  std::memcpy(block.data() + (f * channels + 1) * 4, &right[f], 4);
              }
            } else {
              std::memcpy(block.data(), samples.data(), k * 4);
            }
            // The digest covers the bytes as written, after the warm stage, so the analysis pass
            // can rebuild it from disk.
            chainWavDigest(digest, {block.data(), k * 4});
            writeExact(spool, block.data(), k * 4);
            written += n;
          },
          cancelled, 0, 2);
      // The block check above stops an overlong result; this one catches a conversion that ended
      // early.
      if (written != frames)
        throw std::runtime_error("The resampler did not produce the complete sound.");
      // The digest is kept only after the flush, so a failed write leaves no staged sound behind
      // it.
      flushStaged(spool);
      staged.floatDigest = digest;
    }
    execution.report(1, staged.spoolFile, i, count, frames, frames);

    execution.report(2, staged.spoolFile, i, count, 0, frames);
    requireStagedFileLength(staged.spoolFile, staged.spoolBytes);
    {
      std::ifstream in(staged.spoolFile, std::ios::binary);
      if (!in.is_open())
        throw std::runtime_error("Could not open the staged float audio for analysis.");
      ExportDigest digest = beginWavDigest(floatExportDigestDomain, analysis, 32);
      std::vector<std::uint8_t> block(blockFrames * channels * 4);
      for (std::uint64_t first = 0; first < frames; first += blockFrames) {
        execution.report(2, staged.spoolFile, i, count, first, frames);
        // The last step may be short: 10,000 frames are read as 4096, 4096 and 1808.
        const std::size_t bytes = std::min(blockFrames, frames - first) * channels * 4;
        readExact(in, block.data(), bytes);
        for (std::size_t b = 0; b < bytes; b += 4) {
          float x;
          std::memcpy(&x, block.data() + b, 4);
          // The check while spooling came before the warm stage, so this is the one that covers
          // its output.
          if (!std::isfinite(x))
            throw std::runtime_error("The staged export contains non-finite audio.");
          // Both peaks are kept as magnitudes: a sample of -0.5 raises negativePeak to 0.5 and
          // leaves positivePeak alone.
          analysis.positivePeak = std::max(analysis.positivePeak, static_cast<double>(x));
          analysis.negativePeak = std::max(analysis.negativePeak, -static_cast<double>(x));
        }
        chainWavDigest(digest, {block.data(), bytes});
      }
      requireStreamUnchanged(in, staged.spoolFile, staged.spoolBytes);
      // Equal digests show that the peaks were measured on the very bytes that were spooled.
      if (digest != staged.floatDigest)
        throw std::runtime_error("The staged audio changed before export analysis.");
    }
    // The lowest gain in the group is used for all sounds, which keeps their levels relative to
    // each other. Float output has no integer code limit, so at 32 bits the gain stays as it was.
    if (options.bitDepth != 32)
      state->analysis.commonGain = std::min(state->analysis.commonGain, soundGain(analysis, options.bitDepth));
    // These two lists grow together, since finalize reads both with the same index.
    state->analysis.sounds.push_back(analysis);
    state->staged.push_back(staged);
    execution.report(2, staged.spoolFile, i, count, frames, frames);
  }
  // A gain of 0.5 shows as about 6.02 dB. Unity is handled apart because the formula would give
  // negative zero.
  state->analysis.attenuationDecibels =
      state->analysis.commonGain == 1.0 ? 0.0 : -20.0 * std::log10(state->analysis.commonGain);
  execution.throwIfCancelled();
  return std::unique_ptr<PreparedIntegerWavExport>(new PreparedIntegerWavExport(std::move(state)));
}

PreparedIntegerWavExport::~PreparedIntegerWavExport() = default;

std::filesystem::path PreparedIntegerWavExport::privateFolder() const {
  // Empty once finalize has released the folder.
  if (!state_ || !state_->privateFolder)
    return {};
  return state_->privateFolder->folder().getFullPathName().toStdString();
}

IntegerWavExportResult PreparedIntegerWavExport::finalize(double attenuation,
                                                          const IntegerWavExportExecution& execution,
                                                          WavClippingPolicy policy) {
  auto& state = *state_;
  if (state.finalized || !state.privateFolder)
    throw std::logic_error("This WAV export was already finalized.");
  const double common = state.analysis.commonGain;
  // This rules out NaN, infinity, zero and negative values before the policy is considered.
  bool approved = std::isfinite(attenuation) && attenuation > 0.0;
  if (policy == WavClippingPolicy::allowClipping)
    approved = approved && attenuation == 1.0;
  else if (policy == WavClippingPolicy::reduceAllSounds)
    approved = approved && attenuation <= common && (common < 1.0 || attenuation == 1.0);
  else
    approved = false;
  if (!approved)
    throw std::invalid_argument("Approve the displayed common attenuation before writing this WAV export.");
  // Allowing clipping at 16 or 24 bits switches the files to float, which can hold samples beyond
  // full scale.
  const bool floatOutput = state.options.bitDepth == 32 || policy == WavClippingPolicy::allowClipping;
  if (floatOutput && state.options.bitDepth != 32) {
    // Float files are larger than the integer ones the budgets were checked for.
    std::uint64_t wavTotal = 0, spoolTotal = 0;
    for (std::size_t i = 0; i < state.staged.size(); ++i) {
      const auto& format = state.analysis.sounds[i];
      wavTotal = addWithinBudget(wavTotal, stagedWavFileBytes(format.frames, format.channels, 32),
                                 state.limits.wavOutputBytes, "This export exceeds the group WAV-output budget.");
      spoolTotal += state.staged[i].spoolBytes;
    }
    addWithinBudget(spoolTotal, wavTotal, state.limits.stagingDiskBytes,
                    "This export exceeds the total staging-disk budget.");
  }
  // Set after the approval and budget checks, so a refused attenuation or policy can be tried
  // again. Once set it stays, even if writing then fails.
  state.finalized = true;

  IntegerWavExportResult result;
  result.destination = state.destination;
  // The chosen depth stays the remembered one: float was a choice for this export only.
  result.options = state.options;
  // The float writer is given no attenuation, so the result reports 1.0.
  result.attenuation = floatOutput ? 1.0 : attenuation;
  try {
    const std::uint64_t count = state.staged.size();
    for (std::uint64_t i = 0; i < count; ++i) {
      execution.throwIfCancelled();
      const auto& staged = state.staged[i];
      const auto& format = state.analysis.sounds[i];
      // This is the final path, listed before the file exists there; the result is returned only
      // if publishing succeeds.
      result.files.push_back(state.destinationIsFolder ? state.destination / format.fileName : state.destination);
      if (floatOutput) {
        writeStagedFloatWav(staged.spoolFile, staged.stagedWav, format, staged.floatDigest, i, count, execution);
        verifyStagedFloatWav(staged.stagedWav, format, staged.floatDigest, i, count, execution);
      } else {
        // Attenuation and dither change the samples, so the integer file is verified against the
        // digest its writer returns, not the spool's.
        const auto digest =
            writeStagedIntegerWav(staged.spoolFile, staged.stagedWav, format, staged.floatDigest,
                                  state.options.bitDepth, attenuation, state.ditherSeed, i, count, execution);
        verifyStagedIntegerWav(staged.stagedWav, format, state.options.bitDepth, digest, i, count, execution);
      }
      // remove returns false without an error when the file is missing, and that counts as a
      // failure too. Removing each spool here frees its space before the next WAV is written.
      std::error_code error;
      if (!std::filesystem::remove(staged.spoolFile, error) || error)
        throw std::runtime_error("Could not remove the verified private export spool.");
    }
    // Publishing waits until every sound is written and verified, so a failure on the third sound
    // comes before this step has begun for the first two.
    publishStagedWav(state, execution);
    // The files are already published, so an exception from a progress callback is swallowed
    // rather than reported as a failed export.
    try {
      const IntegerWavExportProgress done{6, count - 1, count, 0, 0};
      if (execution.progress)
        execution.progress(done);
      if (execution.hooks != nullptr && execution.hooks->observe)
        execution.hooks->observe(6, state.destination, 0);
    } catch (...) {
    }
  } catch (...) {
    // Dropping the folder here means a failed or cancelled export cannot be resumed; it has to be
    // prepared again.
    state.privateFolder.reset();
    throw;
  }
  state.privateFolder.reset();
  return result;
}

} // namespace sorvane
