// The render child's side of its transport, started by hand with pipes of
// the test's own on the descriptors a worker would give it.
#include "decoding/json/JsonFields.h"
#include "stems/profile/CpuArithmeticProfile.h"
#include "stems/runtime/LoadedSharedCrt.h"
#include "stems/worker/EngineLoader.h"
#include "stems/worker/RenderChild.h"
#include "tests/stems/StemWorkerFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace sorvane::stems::testing {
namespace {

struct ChildRun {
  int exitCode = -1;
  std::string progress;
  std::string err;
};

// Waits for the process behind `pidFd` to end; one that outlives the wait
// is killed, so a failing test leaves nothing running.
void expectEnds(int pidFd, const char* failure) {
  if (pidFd < 0)
    return; // gone already
  pollfd ended{pidFd, POLLIN, 0};
  const bool gone = ::poll(&ended, 1, 10000) == 1;
  EXPECT_TRUE(gone) << failure;
  if (!gone)
    ::syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
  ::close(pidFd);
}

// The same for a process whose number a script wrote to `pidFile`.
void expectEnds(const fs::path& pidFile, const char* failure) {
  SCOPED_TRACE(pidFile.filename());
  const std::string pid = readText(pidFile);
  ASSERT_FALSE(pid.empty());
  expectEnds(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(std::stol(pid)), 0)), failure);
}

// A shell script standing in for the render child, with the paths and
// authority a worker would hand it.
struct ScriptedChild {
  ScriptedChild(const fs::path& file, const std::string& text) {
    {
      std::ofstream script(file);
      script << "#!/bin/sh\n" << text;
    }
    fs::permissions(file, fs::perms::owner_all);
    paths.workerExecutable = file;
    paths.generationIdentity = "g";
    authority.manifest = "/m.json";
    authority.manifestDigest = "d";
    authority.systemRuntimeDigest = "s";
  }

  dependencies::Paths paths;
  worker_detail::RenderChildAuthority authority;
};

// Starts the worker as a render child with the request pipe on 3, the
// progress pipe on 4 and a pidfd of this process on 5, writes `request` raw
// and collects what comes back.
ChildRun runChild(const std::vector<std::string>& handles, const std::string& request) {
  const test::TempFolder temp;
  int requestPipe[2], progressPipe[2];
  EXPECT_EQ(::pipe2(requestPipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(progressPipe, O_CLOEXEC), 0);
  int parent = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  // Above the numbers the child gets, so that no dup2 lands on itself.
  for (int* fd : {&requestPipe[0], &requestPipe[1], &progressPipe[0], &progressPipe[1], &parent}) {
    const int high = ::fcntl(*fd, F_DUPFD_CLOEXEC, 20);
    ::close(*fd);
    *fd = high;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (temp / "err").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, requestPipe[0], 3);
  posix_spawn_file_actions_adddup2(&actions, progressPipe[1], 4);
  posix_spawn_file_actions_adddup2(&actions, parent, 5);
  posix_spawn_file_actions_addclosefrom_np(&actions, 6);
  std::vector<std::string> argvText{stemGeneration().worker.string(), "--demucs-render-child"};
  argvText.insert(argvText.end(), handles.begin(), handles.end());
  std::vector<char*> argv;
  for (auto& a : argvText)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  auto environment = workerEnvironment();
  std::vector<char*> envp;
  for (auto& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(requestPipe[0]);
  ::close(progressPipe[1]);
  ::close(parent);
  (void)!::write(requestPipe[1], request.data(), request.size());
  ::close(requestPipe[1]);
  ChildRun run;
  char buffer[4096];
  for (ssize_t got; (got = ::read(progressPipe[0], buffer, sizeof buffer)) > 0;)
    run.progress.append(buffer, static_cast<std::size_t>(got));
  ::close(progressPipe[0]);
  run.exitCode = waitProgram(pid);
  run.err = readText(temp / "err");
  return run;
}

std::string framed(const std::string& text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string bytes{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 24)};
  return bytes + text;
}

std::string lengthOnly(std::uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

TEST(StemRenderChildTest, TransportFaultsEndTheChildOnItsDiagnosticStream) {
  struct Case {
    const char* name;
    std::vector<std::string> handles;
    std::string request;
    std::string message;
  };
  const std::vector<Case> cases{
      {"four arguments", {"3", "4"}, "", "Invalid private stem render invocation."},
      {"same handle twice", {"3", "3", "5"}, "", "Invalid private stem render handles."},
      {"letter in a handle", {"3", "4x", "5"}, "", "Invalid private stem render handle."},
      {"handle zero", {"0", "4", "5"}, "", "Unbound private stem render handle."},
      {"handle of nothing", {"3", "4", "77"}, "", "Unbound private stem render handle."},
      {"progress not a pipe", {"3", "1", "5"}, "", "Invalid private stem render handles."},
      {"length zero", {"3", "4", "5"}, lengthOnly(0), "Invalid private stem request length."},
      {"length above the bound", {"3", "4", "5"}, lengthOnly(65537), "Invalid private stem request length."},
      {"cut after two bytes", {"3", "4", "5"}, std::string("\x05\x00", 2), "Incomplete private stem render request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runChild(c.handles, c.request);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(run.err, "Stem worker arguments: " + c.message + "\n");
  }
}

TEST(StemRenderChildTest, RequestFaultsAreEngineErrorRecords) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"schema":2})", "Invalid private stem render request."},
      {"[1]", "Invalid private stem render request."},
      {R"({"schema":1,"cancel":null,"system_runtime_sha256":"00"})",
       "The system runtime changed before stem inference."},
  };
  for (const auto& [request, message] : cases) {
    SCOPED_TRACE(request);
    const auto run = runChild({"3", "4", "5"}, framed(request));
    EXPECT_EQ(run.exitCode, 1);
    const auto records = parseEventLines(run.progress);
    ASSERT_EQ(records.size(), 1u) << run.progress << run.err;
    EXPECT_EQ(json::text(records[0]["event"]), "engine_error");
    EXPECT_EQ(json::text(records[0]["message"]).toStdString(), message);
  }
}

// A child that exits while something it started still holds the progress
// pipe open: the parent reads what is there and ends, instead of polling an
// empty pipe for as long as the other process lives, and takes that process
// down with the child's group.
TEST(StemRenderChildTest, AChildThatExitsEndsTheRenderThoughItsPipeStaysOpen) {
  const test::TempFolder temp;
  const fs::path holder = temp / "holder.pid";
  const ScriptedChild child(temp / "child", "printf '{\"protocol\": 2, \"event\": \"progress\", \"phase\": \"verify\", "
                                            "\"message\": \"Checking stem models\"}\\r\\n' >&4\n"
                                            "sleep 3600 &\n"
                                            "echo $! > '" +
                                                holder.string() + "'\nexit 0\n");
  std::FILE* stream = std::fopen((temp / "events").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  worker_detail::Events events(stream);
  worker_detail::Watchdog watchdog;
  std::string failure;
  try {
    worker_detail::renderInChild(child.paths, "/in.wav", temp / ".sorvane-demucs-x", 9, "p", "cpu",
                                 DemucsPreset::normal, events, watchdog, child.authority);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  events.close();
  // The kill may still be on its way when the render returns.
  expectEnds(holder, "the child's descendant outlived the render");

  EXPECT_EQ(failure, "The native stem render process failed.");
  const auto records = parseEventLines(readText(temp / "events"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(json::text(records[0]["event"]), "engine_process");
  EXPECT_EQ(json::text(records[1]["phase"]), "verify");
}

// A child that succeeds after starting a process of its own that holds
// none of its descriptors: once the render has returned, that process is
// gone too, as everything in a job is when the job closes.
TEST(StemRenderChildTest, WhatASuccessfulChildStartedEndsWithTheRender) {
  const test::TempFolder temp;
  const fs::path holder = temp / "holder.pid";
  const ScriptedChild child(
      temp / "child", "ticks=$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f20)\n"
                      "sleep 3600 </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- &\n"
                      "echo $! > '" +
                          holder.string() +
                          "'\n"
                          "printf '{\"protocol\": 2, \"event\": \"engine_result\", \"receipt\": {\"engine_process\": "
                          "{\"pid\": %s, \"parent_pid\": %s, \"creation_filetime\": \"%s\"}, "
                          "\"system_runtime_sha256\": \"s\", \"verified_generation_identity\": \"g\", "
                          "\"arithmetic_profile\": \"" +
                          std::string(arithmeticProfileName("cpu")) +
                          "\"}}\\r\\n' $$ $PPID $((ticks + 1)) >&4\nexit 0\n");
  std::FILE* stream = std::fopen((temp / "events").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  worker_detail::Events events(stream);
  worker_detail::Watchdog watchdog;
  const auto receipt = worker_detail::renderInChild(child.paths, "/in.wav", temp / ".sorvane-demucs-x", 9, "p", "cpu",
                                                    DemucsPreset::normal, events, watchdog, child.authority);
  events.close();
  EXPECT_TRUE(json::isObject(receipt));
  expectEnds(holder, "the child's descendant outlived the render");
  const auto records = parseEventLines(readText(temp / "events"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(json::text(records[1]["event"]), "engine_process_complete");
}

// A worker whose command cannot honour a cancellation (here: the child
// never reads its request, so delivering it blocks) is ended by its
// watchdog; the render child's group goes with it, as the job would.
TEST(StemRenderChildTest, AWorkerEndedByItsWatchdogTakesTheRenderGroupAlong) {
  const test::TempFolder temp;
  const fs::path holder = temp / "holder.pid";
  const fs::path cancel = temp / "cancel";
  ScriptedChild child(temp / "child", "sleep 3600 </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- &\n"
                                      "echo $! > '" +
                                          holder.string() + "'\necho $$ > '" + (temp / "child.pid").string() +
                                          "'\n: > '" + cancel.string() +
                                          "'\nexec sleep 3600 </dev/null >/dev/null 2>&1\n");
  const auto& paths = child.paths;
  auto& authority = child.authority;
  authority.cancel = cancel;
  // A request of the largest size fills the pipe with its length bytes.
  worker_detail::RenderRequest request;
  request.manifest = authority.manifest;
  request.manifestDigest = authority.manifestDigest;
  request.systemRuntimeDigest = authority.systemRuntimeDigest;
  request.cancel = authority.cancel;
  request.input = "/in.wav";
  request.output = temp / ".sorvane-demucs-x";
  request.frames = 9;
  request.backend = "cpu";
  request.generation = paths.generationIdentity;
  const std::string preprocessing(
      worker_detail::kMaxRenderRequestBytes - worker_detail::renderRequestText(request).size(), 'p');

  const pid_t worker = ::fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    worker_detail::Watchdog watchdog;
    watchdog.start(cancel);
    worker_detail::Events events(std::fopen("/dev/null", "w"));
    try {
      worker_detail::renderInChild(paths, request.input, request.output, request.frames, preprocessing, "cpu",
                                   DemucsPreset::normal, events, watchdog, authority);
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(worker, &status, 0), worker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  for (const auto& pidFile : {temp / "child.pid", holder})
    expectEnds(pidFile, "the render group outlived the worker");
}

// When the worker dies the render child ends, and with it every process of
// the child's group, as the worker's job would end them. The test keeps the
// request pipe open, so the child is still waiting for its request then.
TEST(StemRenderChildTest, AWorkerThatDiesTakesTheRenderGroupAlong) {
  const auto executable = stemGeneration().worker;
  const auto environment = workerEnvironment();
  int requestPipe[2], report[2], joined[2];
  ASSERT_EQ(::pipe2(requestPipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(joined, O_CLOEXEC), 0);
  const pid_t worker = ::fork();
  ASSERT_GE(worker, 0);
  if (worker == 0) {
    int progress[2];
    const int parent = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (::pipe2(progress, O_CLOEXEC) != 0 || parent < 0)
      ::_exit(1);
    platform::ChildSpec spec;
    spec.executable = executable;
    spec.arguments = {worker_detail::kRenderChildSwitch, "3", "4", "5"};
    spec.environment = environment;
    spec.descriptors = {{requestPipe[0], 3}, {progress[1], 4}, {parent, 5}};
    platform::ChildStartup child(spec);
    const pid_t pid = child.pid();
    if (!child.resume() || ::write(report[1], &pid, sizeof pid) != sizeof pid)
      ::_exit(1);
    for (;;)
      ::pause();
  }
  ::close(report[1]);
  pid_t renderChild = 0;
  ASSERT_EQ(::read(report[0], &renderChild, sizeof renderChild), static_cast<ssize_t>(sizeof renderChild));
  ::close(report[0]);
  // A member of the child's group that the child did not start itself.
  const pid_t member = ::fork();
  ASSERT_GE(member, 0);
  if (member == 0) {
    const char ready = 1;
    if (::setpgid(0, renderChild) != 0 || ::write(joined[1], &ready, 1) != 1)
      ::_exit(1);
    for (;;)
      ::pause();
  }
  ::close(joined[1]);
  char ready = 0;
  EXPECT_EQ(::read(joined[0], &ready, 1), 1);
  ::close(joined[0]);
  const int childFd = static_cast<int>(::syscall(SYS_pidfd_open, renderChild, 0));
  const int memberFd = static_cast<int>(::syscall(SYS_pidfd_open, member, 0));
  ASSERT_GE(memberFd, 0);

  ::kill(worker, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(worker, &status, 0), worker);
  for (const int fd : {childFd, memberFd})
    expectEnds(fd, "the render group outlived the worker");
  EXPECT_EQ(::waitpid(member, &status, 0), member);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ::close(requestPipe[0]);
  ::close(requestPipe[1]);
}

TEST(StemRenderChildTest, RemainingTimeOfTheInference) {
  using worker_detail::remainingTimeText;
  EXPECT_EQ(remainingTimeText(10, 100, 20'000'000'000), " - about 3 min remaining");
  EXPECT_EQ(remainingTimeText(50, 100, 500'000'000), " - about 1 sec remaining");
  EXPECT_EQ(remainingTimeText(1, 100, 20'000'000'000), "");
  EXPECT_EQ(remainingTimeText(100, 100, 20'000'000'000), "");
  EXPECT_EQ(remainingTimeText(2, 3, 59'000'000'000), " - about 30 sec remaining");
  EXPECT_EQ(remainingTimeText(2, 4, 60'000'000'000), " - about 1 min remaining");
}

TEST(StemRenderChildTest, RequestTextHasTheMembersInOrderAndNullWithoutCancelFile) {
  worker_detail::RenderRequest request;
  request.manifest = "/m.json";
  request.manifestDigest = "d";
  request.systemRuntimeDigest = "s";
  request.input = "/in.wav";
  request.output = "/.sorvane-demucs-x";
  request.frames = 9;
  request.preset = DemucsPreset::extended;
  request.backend = "cpu";
  request.preprocessing = "p";
  request.generation = "g";
  EXPECT_EQ(worker_detail::renderRequestText(request),
            R"({"schema": 1, "manifest": "/m.json", "manifest_sha256": "d", "system_runtime_sha256": "s", )"
            R"("cancel": null, "input": "/in.wav", "output": "/.sorvane-demucs-x", "frames": 9, )"
            R"("preset": "extended", "backend": "cpu", "preprocessing": "p", "generation": "g"})");
}

TEST(StemRenderChildTest, EngineLoaderRefusesAWorkerFolderWithoutAContract) {
  const test::TempFolder temp;
  dependencies::Paths paths;
  paths.workerExecutable = temp / "worker" / "SorvaneStemWorker";
  paths.runtimeDirectory = temp / "runtime";
  fs::create_directories(temp / "worker" / "runtime-contract.json"); // a folder of that name
  std::vector<std::string> modules;
  try {
    loadEngineLibrary(paths, "cpu", modules);
    ADD_FAILURE() << "loaded without a contract";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "The authenticated stem runtime contract is incompatible.");
  }
  EXPECT_TRUE(modules.empty());
  EngineApi engine;
  const worker_detail::RenderChildAuthority authority;
  loadEngineApi(engine, paths, "cpu", &authority);
  EXPECT_EQ(engine.deferred, &authority);
  EXPECT_TRUE(engine.runtimeModules.empty());
  EXPECT_EQ(engine.engineModule, nullptr);
}

TEST(StemRenderChildTest, LoadedCLibraryMustBeTheLockedFile) {
  EXPECT_NO_THROW(verifyLoadedSharedCrt(RuntimeFileLock(systemRuntimeFilePath())));
  const test::TempFolder temp;
  const RuntimeFileLock other(temp.write("libc.so.6", "not the C library"));
  try {
    verifyLoadedSharedCrt(other);
    ADD_FAILURE() << "accepted another file";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "System runtime: the module uses another runtime file.");
  }
}

} // namespace
} // namespace sorvane::stems::testing
