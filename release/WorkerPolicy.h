#pragma once

#include "release/Json.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sorvane::update {

// The user's two background-update preferences. Every writer raises the
// generation, which a running worker reads as "stop".
struct PolicyRecord {
  bool automaticChecks = true;
  bool downloads = true;
  std::uint64_t generation = 1;

  friend bool operator==(const PolicyRecord&, const PolicyRecord&) = default;
};

// When the worker last tried, when it may try again on its own, and how many
// tries in a row failed. All zero before the first attempt.
struct TimingRecord {
  std::uint64_t lastAttempt = 0;
  std::uint64_t nextAutomatic = 0;
  std::uint64_t failures = 0;

  friend bool operator==(const TimingRecord&, const TimingRecord&) = default;
};

inline constexpr std::uint64_t secondsPerDay = 86400;
inline constexpr std::uint64_t firstBackoffSeconds = 300;
inline constexpr std::uint64_t maxCountedFailures = 16;
inline constexpr std::size_t workerRecordLimit = 1024;

// release root / "worker"
std::filesystem::path workerDirectory(const std::filesystem::path& releaseRoot);

// Throws "Invalid background update policy/timing record.".
[[noreturn]] void failPolicyRecord();

dependencies::json::Value parseWorkerRecord(std::string_view text, std::initializer_list<std::string_view> keys);
std::string serializePolicy(const PolicyRecord& policy);
PolicyRecord parsePolicy(std::string_view text);
std::string serializeTiming(const TimingRecord& timing);
TimingRecord parseTiming(std::string_view text);

// Writes the default "policy.json" when none is there; returns the worker
// directory.
std::filesystem::path ensurePolicy(const std::filesystem::path& releaseRoot);
PolicyRecord loadPolicy(const std::filesystem::path& workerDirectory);
bool isAutomaticCheckDue(const TimingRecord& timing, std::uint64_t now);
void recordAttempt(const std::filesystem::path& workerDirectory, TimingRecord& timing, std::uint64_t now, bool success);

} // namespace sorvane::update
