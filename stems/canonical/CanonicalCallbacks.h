#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace demucs::canonical {

struct Progress {
  int stage = 0; // 0 started, 1 kernel read, 2 kernel generated, 3 converting, 4 finished
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct Callbacks {
  std::function<bool()> cancel;
  std::function<void(const Progress&)> progress;
  // Sees a kernel file's path before it is opened and may refuse it by throwing.
  std::function<void(const std::filesystem::path&)> kernelCheck;
  // Told when a scratch folder could not be removed; the conversion still stands.
  std::function<void(const std::filesystem::path&, std::error_code)> cleanupNote;
};

class Cancelled : public std::runtime_error {
public:
  Cancelled() : std::runtime_error("canonicalization cancelled") {}
};

void throwIfCancelled(const Callbacks& callbacks);
void reportProgress(const Callbacks& callbacks, int stage, std::uint64_t done, std::uint64_t total);

} // namespace demucs::canonical
