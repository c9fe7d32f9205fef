/*
 * Reads and writes the two small JSON records that steer background updates: the policy, with the
 * user's preferences, and the timing of past and coming attempts. Both pass through
 * parseWorkerRecord, which checks size, keys and protocol before the single fields are looked at.
 * ensurePolicy has to run before loadPolicy on a new release root, as it creates the folder and
 * the default policy. After each try, recordAttempt works out the next time, which
 * isAutomaticCheckDue later compares with the clock.
 */
#include "release/WorkerPolicy.h"

#include "platform/EntryExists.h"
#include "release/LifecycleStorage.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace sorvane::update {

namespace fs = std::filesystem;

namespace {

std::uint64_t unsignedMember(const dependencies::json::Value& object, std::string_view key) {
  const auto& value = object.member(key);
  return dependencies::json::failNotInteger(value);
}

using platform::entryExists;

std::string booleanText(bool value) {
  return value ? "true" : "false";
}

} // namespace

fs::path workerDirectory(const fs::path& releaseRoot) {
  return releaseRoot / "worker";
}

void failPolicyRecord() {
  throw std::runtime_error("Invalid background update policy/timing record.");
}

dependencies::json::Value parseWorkerRecord(std::string_view text, std::initializer_list<std::string_view> keys) {
  if (text.empty() || text.size() > workerRecordLimit)
    failPolicyRecord();
  // The shared reader refuses trailing bytes other than white space itself.
  auto value = dependencies::json::parse(text, 10000);
  // The count has to match as well as the keys: once each expected key is found, an equal count
  // leaves no room for an unknown one.
  if (value.kind != dependencies::json::Kind::object || value.members.size() != keys.size())
    failPolicyRecord();
  for (const auto key : keys)
    value.member(key);
  if (unsignedMember(value, "protocol") != 1)
    failPolicyRecord();
  return value;
}

std::string serializePolicy(const PolicyRecord& policy) {
  if (policy.generation == 0)
    failPolicyRecord();
  return R"({"protocol":1,"automaticChecks":)" + booleanText(policy.automaticChecks) + R"(,"downloads":)" +
         booleanText(policy.downloads) + R"(,"generation":)" + std::to_string(policy.generation) + "}\n";
}

PolicyRecord parsePolicy(std::string_view text) {
  const auto value = parseWorkerRecord(text, {"protocol", "automaticChecks", "downloads", "generation"});
  const auto& automatic = value.member("automaticChecks");
  const auto& downloads = value.member("downloads");
  if (automatic.kind != dependencies::json::Kind::boolean || downloads.kind != dependencies::json::Kind::boolean)
    failPolicyRecord();
  PolicyRecord policy;
  policy.automaticChecks = automatic.boolean;
  policy.downloads = downloads.boolean;
  policy.generation = unsignedMember(value, "generation");
  // serializePolicy refuses generation 0 too, so 1, the default, is the lowest value a record can
  // hold.
  if (policy.generation == 0)
    failPolicyRecord();
  return policy;
}

std::string serializeTiming(const TimingRecord& timing) {
  std::string text = R"({"protocol":1,"lastAttempt":)" + std::to_string(timing.lastAttempt) + R"(,"nextAutomatic":)" +
                     std::to_string(timing.nextAutomatic) + R"(,"failures":)" + std::to_string(timing.failures) + "}\n";
  // Never write what the reader would refuse.
  parseTiming(text);
  return text;
}

TimingRecord parseTiming(std::string_view text) {
  const auto value = parseWorkerRecord(text, {"protocol", "lastAttempt", "nextAutomatic", "failures"});
  TimingRecord timing;
  timing.lastAttempt = unsignedMember(value, "lastAttempt");
  timing.nextAutomatic = unsignedMember(value, "nextAutomatic");
  timing.failures = unsignedMember(value, "failures");
  // The order of the tests matters: nextAutomatic is known to be no smaller than lastAttempt
  // before the subtraction, so the unsigned difference cannot wrap. A gap of exactly 86400 seconds
  // is still valid.
  if (timing.failures > maxCountedFailures || timing.nextAutomatic < timing.lastAttempt ||
      timing.nextAutomatic - timing.lastAttempt > secondsPerDay)
    failPolicyRecord();
  return timing;
}

fs::path ensurePolicy(const fs::path& releaseRoot) {
  const auto directory = workerDirectory(releaseRoot);
  lifecycle::createDirectories(directory);
  // The lock file lives in the directory created just above. The lock is held until return, so two
  // callers cannot both find the policy missing and write it.
  const lifecycle::FileLock lock(directory / "policy.lock", false);
  const auto file = directory / "policy.json";
  // A present entry of any kind is left alone: loadPolicy reports it.
  if (!entryExists(file))
    lifecycle::writeRecordAtomically(file, serializePolicy(PolicyRecord{}));
  return directory;
}

PolicyRecord loadPolicy(const fs::path& directory) {
  return parsePolicy(lifecycle::readRecord(directory / "policy.json", workerRecordLimit));
}

bool isAutomaticCheckDue(const TimingRecord& timing, std::uint64_t now) {
  // An all-zero record is due at once. This test also keeps the subtraction below from wrapping.
  if (now >= timing.nextAutomatic)
    return true;
  // A clock that went backwards never postpones checks by more than a day.
  return timing.nextAutomatic - now > secondsPerDay;
}

// Works on a copy and assigns it to timing only after the file is written, so a throw leaves the
// caller's record unchanged.
void recordAttempt(const fs::path& directory, TimingRecord& timing, std::uint64_t now, bool success) {
  TimingRecord next = timing;
  next.lastAttempt = now;
  std::uint64_t delay = secondsPerDay;
  if (!success) {
    next.failures = std::min(next.failures + 1, maxCountedFailures);
    // The count is at least 1 here, so the subtraction cannot wrap. The wait doubles with each
    // failure: 300 seconds after the first, 600 after the second, 76800 after the ninth. The tenth
    // would give 153600 and is cut to 86400, so larger shifts would change nothing.
    const auto steps = std::min<std::uint64_t>(next.failures - 1, 9);
    delay = std::min(firstBackoffSeconds << steps, secondsPerDay);
  } else {
    next.failures = 0;
  }
  // Checked before adding, since a wrapped sum would put the next attempt before the last one.
  if (now > std::numeric_limits<std::uint64_t>::max() - delay)
    throw std::runtime_error("Update timing overflow.");
  next.nextAutomatic = now + delay;
  lifecycle::writeRecordAtomically(directory / "timing.json", serializeTiming(next));
  timing = next;
}

} // namespace sorvane::update
