/*
 * Lists the sounds bundled in the program, writes them to disk when needed and loads them through
 * the ordinary sample import. The catalogue joins each embedded resource with its recorded SHA-256
 * and is built once, then shared. Loading a sound first extracts it into a folder named after its
 * hash, reusing a file that already matches byte for byte, and then imports that file. A kit is
 * assembled from sixteen such loads, while a saved source is recognised by length and hash rather
 * than by path or name.
 */
#include "decoding/FactoryKits.h"

#include "FactorySoundData.h"
#include "decoding/FactoryKitTable.h"
#include "decoding/FactorySoundIdentities.h"
#include "decoding/SampleImport.h"
#include "decoding/TemporaryExportFolder.h"
#include "kit/DefaultPadAppearance.h"
#include "kit/JuceFilePath.h"
#include "kit/PadPlaybackSettingsFactory.h"
#include "platform/Folders.h"
#include "platform/NewFile.h"
#include "platform/Random.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace sorvane::prototype {
namespace {

using domain::fileOf;
using domain::pathOf;

namespace fs = std::filesystem;
using namespace factory_table;

// Returns a view of the embedded data, not a copy; an unknown or empty resource gives an empty
// span, which soundFor turns into an error.
std::span<const std::uint8_t> embeddedBytes(const char* resource) {
  int size = 0;
  const char* data = FactorySoundData::getNamedResource(resource, size);
  if (data == nullptr || size <= 0)
    return {};
  return {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

// Needs two matches for the file name, one among the resources and one in the identity table. A
// sound lacking either throws, which makes building the whole catalogue fail.
FactorySound soundFor(const std::string& fileName, std::string displayName, std::uint8_t icon) {
  std::span<const std::uint8_t> bytes;
  for (int i = 0; i < FactorySoundData::namedResourceListSize; ++i) {
    const char* original = FactorySoundData::getNamedResourceOriginalFilename(FactorySoundData::namedResourceList[i]);
    if (original != nullptr && fileName == original) {
      bytes = embeddedBytes(FactorySoundData::namedResourceList[i]);
      break;
    }
  }
  if (bytes.empty())
    throw std::runtime_error("The bundled factory sound is unavailable: " + fileName);
  for (const auto& identity : soundIdentities)
    if (identity.fileName == fileName)
      return FactorySound{fileName, bytes, std::string(identity.sha256Hex), std::move(displayName), icon};
  throw std::runtime_error("The bundled factory sound identity is unavailable: " + fileName);
}

// The length comparison spares most string comparisons. The pointer refers into the shared static
// catalogue, so callers may keep it.
const FactorySound* findSound(const domain::SampleSource& source) {
  const auto& identity = source.identity();
  const std::string hex = domain::sha256Hex(identity.sha256());
  for (const auto& sound : sharedFactoryCatalogue())
    if (sound.bytes.size() == identity.byteLength() && sound.sha256Hex == hex)
      return &sound;
  return nullptr;
}

// Pads are zero-based here: the bass (8) gets one voice and the crash (13) four. The two hats (4,
// 5) share choke group 1 and the two vox pads (6, 14) group 2.
domain::PadPlaybackSettings factoryPlayback(std::size_t pad) {
  const std::uint64_t voices = pad == 8 ? 1 : pad == 13 ? 4 : 8;
  const std::uint64_t choke = (pad == 4 || pad == 5) ? 1 : (pad == 6 || pad == 14) ? 2 : 0;
  return domain::makePadPlaybackSettings(voices, choke, static_cast<std::uint8_t>(domain::PadPlaybackMode::oneShot), 5,
                                         0, 0, 0, 100);
}

bool existsWithoutFollowing(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A missing file may set the error code as well, but that is an answer here, not a failure.
  // Other errors throw, so an unreadable path is not mistaken for a free name.
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("symlink_status", path, error);
  return status.type() != fs::file_type::not_found;
}

void stage(const FactorySound& sound, const fs::path& target) {
  TemporaryExportFolder staging(fileOf(target), "factory", "Sound.wav", false);
  try {
    // The inner handlers throw std::runtime_error, which the outer std::system_error handler does
    // not catch, so their more precise messages get through.
    platform::NewFile out(pathOf(staging.file()), 16384);
    try {
      out.write(sound.bytes);
    } catch (const std::system_error&) {
      throw std::runtime_error("Could not write the bundled factory sound.");
    }
    try {
      out.finish();
    } catch (const std::system_error&) {
      throw std::runtime_error("Could not finish writing the bundled factory sound.");
    }
  } catch (const std::system_error&) {
    throw std::runtime_error("Could not write the bundled factory sound.");
  }
  // The writer went out of scope with the try block, so this reads the file back after it was
  // closed, and before it is published under its final name.
  if (!fileHasExactBytes(staging.file(), sound))
    throw std::runtime_error("The extracted factory sound failed byte verification.");
  staging.publish();
}

} // namespace

std::span<const FactoryKit> factoryKits() {
  static const std::array<FactoryKit, 6> table = [] {
    std::array<FactoryKit, 6> rows{};
    for (std::size_t i = 0; i < kits.size(); ++i)
      rows[i] = FactoryKit{kits[i].slug, kits[i].name, kits[i].description};
    return rows;
  }();
  return table;
}

std::string factorySoundFileName(std::size_t kit, std::size_t pad) {
  if (kit >= kits.size() || pad >= 16)
    throw std::out_of_range("Unknown factory kit.");
  char number[3];
  // Two digits and the terminator fill the buffer exactly, which holds because pad + 1 is at most
  // 16.
  std::snprintf(number, sizeof number, "%02zu", pad + 1);
  return std::string(kits[kit].slug) + "-" + number + "-" + std::string(soundWords[pad]) + ".wav";
}

std::vector<FactorySound> factoryKitCatalogue() {
  std::vector<FactorySound> catalogue;
  catalogue.reserve(96);
  // This order puts kit k, pad p at index 16 * k + p, which loadFactoryKitContent relies on.
  for (std::size_t kit = 0; kit < kits.size(); ++kit)
    for (std::size_t pad = 0; pad < 16; ++pad)
      catalogue.push_back(
          soundFor(factorySoundFileName(kit, pad), std::string(displayNames[pad][kit]), iconOf(kit, pad)));
  // Bundled sounds that no kit uses go after the first 96, so they shift no index, yet findSound
  // can still match saved projects that refer to them.
  for (int i = 0; i < FactorySoundData::namedResourceListSize; ++i) {
    const char* original = FactorySoundData::getNamedResourceOriginalFilename(FactorySoundData::namedResourceList[i]);
    const std::string name = original != nullptr ? original : "";
    bool used = false;
    for (const auto& sound : catalogue)
      used = used || sound.fileName == name;
    if (!used)
      catalogue.push_back(soundFor(name, "Retired factory sound", 8));
  }
  return catalogue;
}

const std::vector<FactorySound>& sharedFactoryCatalogue() {
  static const std::vector<FactorySound> catalogue = factoryKitCatalogue();
  return catalogue;
}

juce::File defaultFactorySoundFolder() {
  return fileOf(platform::folders::data() / "Factory Kits" / "v1");
}

bool fileHasExactBytes(const juce::File& file, const FactorySound& sound) {
  std::error_code error;
  const fs::path path = pathOf(file);
  // Uses symlink_status so that a link is refused even when it points to the right bytes.
  if (!fs::is_regular_file(fs::symlink_status(path, error)) || error)
    return false;
  juce::FileInputStream input(file);
  if (!input.openedOk() || input.getTotalLength() != static_cast<juce::int64>(sound.bytes.size()))
    return false;
  std::vector<std::uint8_t> piece(65536);
  for (std::size_t done = 0; done < sound.bytes.size();) {
    const auto count = std::min(piece.size(), sound.bytes.size() - done);
    if (input.read(piece.data(), static_cast<int>(count)) != static_cast<int>(count) ||
        std::memcmp(piece.data(), sound.bytes.data() + done, count) != 0)
      return false;
    done += count;
  }
  // One more read must return nothing, which catches a file that grew after its length was
  // checked.
  std::uint8_t extra = 0;
  return input.read(&extra, 1) == 0 && input.isExhausted() && input.getStatus().wasOk();
}

juce::File extractFactorySound(const FactorySound& sound, const juce::File& folder) {
  const juce::File base = folder == juce::File() ? defaultFactorySoundFolder() : folder;
  const fs::path soundFolder = pathOf(base) / sound.sha256Hex;
  {
    std::error_code error;
    fs::create_directories(soundFolder, error);
    if (error || !fs::is_directory(soundFolder, error))
      throw std::runtime_error("Could not create the local factory sound folder.");
  }
  // Tries "Kalimba C.wav", then "Kalimba C - recovered 1.wav" and so on to 99. A matching file is
  // reused, and a name held by anything else is skipped rather than overwritten.
  for (int n = 0; n <= 99; ++n) {
    const std::string name =
        sound.displayName + (n == 0 ? std::string(".wav") : " - recovered " + std::to_string(n) + ".wav");
    const fs::path target = soundFolder / name;
    if (fileHasExactBytes(fileOf(target), sound))
      return fileOf(target);
    if (existsWithoutFollowing(target))
      continue;
    try {
      stage(sound, target);
      return fileOf(target);
    } catch (const std::exception&) {
      // Another job may have published the same sound first; a foreign file
      // that took the name sends us on to the next one.
      if (fileHasExactBytes(fileOf(target), sound))
        return fileOf(target);
      // If the name is still free, the failure was not a conflict, and trying further names would
      // only hide its cause.
      if (!existsWithoutFollowing(target))
        throw;
    }
  }
  throw std::runtime_error("Too many conflicting files in the local factory sound folder.");
}

ImportedSample loadFactorySound(const FactorySound& sound, const juce::File& folder, std::uint64_t budgetBytes) {
  const auto file = extractFactorySound(sound, folder);
  auto sample = importSampleSource(file, budgetBytes, 4294967296ull, {}, {}, SampleLoadPurpose::Commit);
  const auto& identity = sample.source.identity();
  // The import reads the file again after extraction compared it, so the identity of what was
  // really loaded is checked once more.
  if (identity.byteLength() != sound.bytes.size() || domain::sha256Hex(identity.sha256()) != sound.sha256Hex)
    throw std::runtime_error("The factory sound changed while it was being loaded.");
  // Replaces a name taken from the file, which might carry the "recovered" suffix.
  sample.name = juce::String::fromUTF8(sound.displayName.c_str());
  return sample;
}

FactoryKitContent loadFactoryKitContent(std::size_t kit, const juce::File& folder, std::uint64_t budgetBytes) {
  if (kit >= kits.size())
    throw std::out_of_range("Unknown factory kit.");
  std::vector<domain::PadId> padIds;
  padIds.reserve(domain::PadAddress::padCount);
  for (std::size_t i = 0; i < domain::PadAddress::padCount; ++i)
    padIds.emplace_back(platform::randomUuidBytes());
  domain::Kit content(domain::KitId(platform::randomUuidBytes()), std::string(kits[kit].name), padIds);
  std::array<std::optional<ImportedSample>, 128> samples;
  const auto& catalogue = sharedFactoryCatalogue();
  for (std::size_t pad = 0; pad < 16; ++pad) {
    const auto& sound = catalogue[16 * kit + pad];
    auto sample = loadFactorySound(sound, folder, budgetBytes);
    const std::uint64_t used = 4 * static_cast<std::uint64_t>(sample.audio->samples().size());
    // Each sound lowers the budget for the next by 4 bytes per sample, stopping at 0 because the
    // unsigned subtraction would wrap to a huge budget.
    budgetBytes = budgetBytes > used ? budgetBytes - used : 0;
    domain::Layer layer(domain::LayerId(platform::randomUuidBytes()), sample.source.id(), {});
    content.importLayer(pad, std::move(layer), sample.source);
    content.setPadPlayback(pad, factoryPlayback(pad));
    content.setPadAppearance(pad, ui::defaultPadAppearanceForIcon(sound.icon));
    // Moved last, since the layer and the import above still read sample.source.
    samples[pad] = std::move(sample);
  }
  return FactoryKitContent{
      state::ProjectState{std::move(content), std::nullopt, engine::RendererIdentity::current(), {0, 0}},
      std::move(samples)};
}

std::optional<ImportedSample> restoreFactorySource(const domain::SampleSource& source, std::uint64_t budgetBytes,
                                                   const juce::File& folder) {
  const FactorySound* sound = findSound(source);
  if (sound == nullptr)
    return std::nullopt;
  auto sample = loadFactorySound(*sound, folder, budgetBytes);
  // Keeps the saved source's id, path and annotations, so layers that refer to that id still find
  // it; only the identity comes from the fresh load, and findSound has already matched it.
  sample.source = domain::SampleSource(source.id(), sample.source.identity(), source.originalPath(), std::nullopt,
                                       source.annotations());
  return sample;
}

// Works from the recorded length and hash, so no sound is extracted or decoded.
std::optional<domain::PadAppearance> factorySoundIcon(const domain::SampleSource& source) {
  const FactorySound* sound = findSound(source);
  if (sound == nullptr)
    return std::nullopt;
  return ui::defaultPadAppearanceForIcon(sound->icon);
}

} // namespace sorvane::prototype
