/*
 * Builds the names of a stem configuration and decides whether a stored JSON record still vouches
 * for it. Both checks refuse a linked root or record folder, read a record of bounded size,
 * compare the shared members and finish with the id of each manifest component. The readiness
 * record must also show a verified inference and the backend's arithmetic profile, the warm-up
 * record a schema and a flag for each preset. A record that cannot be read comes back null and
 * counts as not ready.
 */
#include "stems/runtime/StemReadiness.h"

#include "decoding/json/JsonFields.h"
#include "platform/identity.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/runtime/SmallJsonFile.h"
#include "stems/runtime/WorkerText.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace sorvane::stems {
namespace {

using json::isInteger;

bool isTrue(const prototype::JsonNode& flag) {
  return flag.isBoolean() && flag.boolean;
}

// The members both records share, and every component's id.
bool commonMembersMatch(const prototype::JsonNode& record, std::string_view combination, std::string_view backend,
                        std::string_view processing) {
  // The protocol is fixed here and not taken from the manifest, so a record with protocol 1 fails
  // whatever else it holds.
  if (!isInteger(record["protocol"], 2) || json::text(record["combination"]) != text(combination) ||
      json::text(record["processing"]) != text(processing) || json::text(record["backend"]) != text(backend) ||
      json::text(record["runtime_version"]) != text(platform::identity::torchRuntimeVersion))
    return false;
  return true;
}

bool componentsMatch(const prototype::JsonNode& record, const dependencies::Manifest& manifest) {
  // Record keys are component kinds: kind "worker" with id "w1" needs "worker": "w1". The manifest
  // drives the loop, so extra record members are ignored.
  for (const auto& component : manifest.components)
    if (json::text(record[component.kind]) != text(component.id))
      return false;
  return true;
}

} // namespace

std::string systemRuntimeIdentity(std::string_view sha256, std::string_view backend) {
  // Upper-case digits are refused, so one digest has one spelling and one identity;
  // runtimeFileSha256 produces this form.
  if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    throw std::runtime_error("The system runtime identity is invalid.");
  return "demucs-native-aten-v2/" + std::string(arithmeticProfileName(backend)) + "/" +
         std::string(platform::identity::systemRuntimeTag) + "/" + std::string(sha256);
}

fs::path stemReadinessFile(const fs::path& engineRoot, std::string_view combination, std::string_view backend) {
  return engineRoot / "Readiness" / (std::string(combination) + "-" + std::string(backend) + ".json");
}

fs::path stemWarmupFile(const fs::path& engineRoot, std::string_view combination, std::string_view backend) {
  return engineRoot / "Warmup" / (std::string(combination) + "-" + std::string(backend) + ".json");
}

prototype::JsonNode readReadinessRecord(const fs::path& file) {
  return readSmallJsonRecord(file, 16384);
}

bool stemRuntimeIsReady(const fs::path& engineRoot, const dependencies::Manifest& manifest,
                        std::string_view combination, std::string_view backend, std::string_view processing) {
  // Opening the record refuses a link only in the last part of its path, so the two folders above
  // it are tested here.
  if (isLink(engineRoot) || isLink(engineRoot / "Readiness"))
    return false;
  const prototype::JsonNode record = readReadinessRecord(stemReadinessFile(engineRoot, combination, backend));
  if (!json::isObject(record) || !commonMembersMatch(record, combination, backend, processing))
    return false;
  if (!isTrue(record["inference_verified"]))
    return false;
  // The profile is looked up only after the earlier members match, so an unknown backend without a
  // record gives false and does not throw.
  if (json::text(record["arithmetic_profile"]) != text(arithmeticProfileName(backend)))
    return false;
  return componentsMatch(record, manifest);
}

bool stemWarmupIsReady(const fs::path& engineRoot, const dependencies::Manifest& manifest, std::string_view combination,
                       std::string_view backend, std::string_view processing) {
  if (isLink(engineRoot) || isLink(engineRoot / "Warmup"))
    return false;
  const prototype::JsonNode record = readSmallJsonRecord(stemWarmupFile(engineRoot, combination, backend), 16384);
  if (!json::isObject(record) || !isInteger(record["schema"], 1) ||
      !commonMembersMatch(record, combination, backend, processing))
    return false;
  // One preset is not enough: a record with only "normal" true is not ready.
  for (const char* preset : {"normal", "extended"})
    if (!isTrue(record[preset]))
      return false;
  return componentsMatch(record, manifest);
}

} // namespace sorvane::stems
