#pragma once

// Every engine run of the worker happens in a private render child: the
// worker executable started again with "--demucs-render-child" and exactly
// five descriptors (standard input on /dev/null, standard output and error
// on the diagnostic stream, the request pipe, the progress pipe and a pidfd
// of its parent). The parent sends one length-prefixed JSON request and
// reads JSON progress lines until the child exits.

#include "decoding/json/JsonReader.h"
#include "platform/ChildStartup.h"
#include "stems/runtime/StemDependencies.h"
#include "stems/worker/Events.h"
#include "stems/worker/Watchdog.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::stems::worker_detail {

// What a render child is given to act for the worker.
struct RenderChildAuthority {
  std::filesystem::path manifest;
  std::filesystem::path cancel;
  std::string manifestDigest;
  std::string systemRuntimeDigest;
};

inline constexpr std::size_t kMaxRenderRequestBytes = 65536;
inline constexpr std::size_t kMaxPendingProgressBytes = 131072;
inline constexpr const char* kRenderChildSwitch = "--demucs-render-child";

struct RenderRequest {
  std::filesystem::path manifest;
  std::string manifestDigest;
  std::string systemRuntimeDigest;
  std::filesystem::path cancel;
  std::filesystem::path input;
  std::filesystem::path output;
  std::uint64_t frames = 0;
  DemucsPreset preset = DemucsPreset::normal;
  std::string backend;
  std::string preprocessing;
  std::string generation;
};

// The request's single-line JSON text.
std::string renderRequestText(const RenderRequest& request);

// The request as the child reads it: the schema, then the members it needs,
// in the child's order of checks (paths absolute, geometry valid).
prototype::JsonNode parseRenderRequestObject(std::string_view text);

// One started child: its process, its process group and the read end of its
// progress pipe. Destroying it terminates a child still running.
class RenderChild {
public:
  RenderChild() = default;
  ~RenderChild();
  RenderChild(const RenderChild&) = delete;
  RenderChild& operator=(const RenderChild&) = delete;

  // Moves what the pipe holds into the pending text and hands every
  // complete line to the handler. False once nothing is left to read now.
  bool drain(const std::function<void(std::string_view)>& handler);
  // Kills the child's process group (exit by SIGKILL) unless it has exited.
  void terminate() noexcept;
  // True once the child has been reaped; its exit code is then known.
  bool exited();

  std::unique_ptr<platform::ChildStartup> process;
  pid_t pid = 0;
  std::uint64_t creation = 0;
  int progressPipe = -1;
  std::string pending;
  int exitCode = -1;
};

// Starts the child of `executable` with the request. `started` is told the
// child's pid and start ticks before the child can read its request.
void startRenderChild(RenderChild& child, const std::filesystem::path& executable, std::string_view request,
                      int diagnostics, const std::string& backend,
                      const std::function<void(pid_t, std::uint64_t)>& started);

// The checks the parent makes on the records of one child.
class RenderProgressReader {
public:
  RenderProgressReader(Events& events, const Watchdog& watchdog, pid_t child, std::uint64_t creation,
                       std::string systemRuntimeDigest, std::string generation, std::string backend);

  void line(std::string_view text);

  // Null until the child's result arrives; its numbers settled.
  prototype::JsonNode receipt;
  std::string error;

private:
  Events& events_;
  const Watchdog& watchdog_;
  pid_t child_;
  std::uint64_t creation_;
  std::string systemRuntimeDigest_;
  std::string generation_;
  std::string backend_;
};

// One separation in a render child; returns the child's receipt.
prototype::JsonNode renderInChild(const dependencies::Paths& paths, const std::filesystem::path& input,
                                  const std::filesystem::path& output, std::uint64_t frames,
                                  const std::string& preprocessing, const std::string& backend, DemucsPreset preset,
                                  Events& events, Watchdog& watchdog, const RenderChildAuthority& authority);

// The child's whole life; argv as the program received it.
int renderChildMain(int argc, const char* const* argv);

// A descriptor number given on the child's command line.
int parseInheritedHandle(const char* text);

// The request: 4 little-endian length bytes, then that many bytes.
std::string readRenderRequest(int requestFd, int parentFd);

// The remaining-time suffix of an inference message, or empty.
std::string remainingTimeText(std::uint64_t done, std::uint64_t total, std::int64_t elapsedNanoseconds);

} // namespace sorvane::stems::worker_detail
