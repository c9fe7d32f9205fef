/*
 * Tests how a later launch passes its arguments to the instance already running, from the byte
 * format up to real processes. The first instance holds a lock and listens on a socket in a
 * private folder; launchSecond forks a child that finds the lock taken and forwards its list.
 * Inbox collects what the first instance receives and lets a test wait for it. Other tests play a
 * silent lock holder or a broken client by hand.
 */
#include "platform/SingleInstance.h"
#include "platform/InstanceMessage.h"
#include "platform/OfdLock.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::test {
namespace {

using platform::InstanceMessageDecoder;
using platform::SingleInstance;
using Status = InstanceMessageDecoder::Status;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values)
    out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(InstanceMessage, DecodesWholeOrBytewiseAndRefusesBrokenLists) {
  const auto two = *platform::encodeInstanceMessage({"/a.wav", ""});
  // The layout is a four-byte little-endian count, then for each argument a four-byte length and
  // its bytes. Here that is count 2, length 6 with "/a.wav", and length 0 with nothing after it:
  // 18 bytes.
  EXPECT_EQ(two, bytes({2, 0, 0, 0, 6, 0, 0, 0, '/', 'a', '.', 'w', 'a', 'v', 0, 0, 0, 0}));
  const std::pair<std::vector<std::uint8_t>, Status> cases[] = {
      {two, Status::complete},
      {bytes({0, 0, 0, 0}), Status::complete},
      {bytes({1, 0, 0}), Status::needMore},
      {bytes({1, 0, 0, 0, 3, 0, 0, 0, 'a'}), Status::needMore},
      {bytes({1, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'}), Status::invalid},         // bytes after the list
      {bytes({0, 0, 0, 0, 0}), Status::invalid},                            // after an empty list
      {bytes({1, 0, 0, 0, 2, 0, 0, 0, 0xc0, 0xaf}), Status::invalid},       // overlong encoding
      {bytes({1, 0, 0, 0, 3, 0, 0, 0, 0xed, 0xa0, 0x80}), Status::invalid}, // surrogate
      {bytes({0xff, 0xff, 0xff, 0xff}), Status::invalid},                   // more lengths than fit
      {bytes({1, 0, 0, 0, 1, 0, 0x10, 0}), Status::invalid},                // one argument over 1 MiB
  };
  for (const auto& [message, expected] : cases) {
    InstanceMessageDecoder whole;
    EXPECT_EQ(whole.feed(message.data(), message.size()), expected) << ::testing::PrintToString(message);
    InstanceMessageDecoder bytewise;
    // Feeding goes on whatever the status, so complete is not final: in the five-zero case the
    // fourth byte completes an empty list and the fifth makes it invalid. An invalid status must
    // also survive further bytes.
    for (auto byte : message)
      bytewise.feed(&byte, 1);
    EXPECT_EQ(bytewise.status(), expected) << ::testing::PrintToString(message);
    if (expected == Status::complete) {
      EXPECT_EQ(bytewise.arguments(), whole.arguments());
    }
  }
  InstanceMessageDecoder decoded;
  decoded.feed(two.data(), two.size());
  EXPECT_THAT(decoded.arguments(), ::testing::ElementsAre("/a.wav", ""));

  EXPECT_FALSE(platform::encodeInstanceMessage({std::string("\xff")}));
  // One argument costs four bytes for the count and four for its length, so limit - 8 fills the
  // message exactly and limit - 7 is one byte over.
  EXPECT_TRUE(platform::encodeInstanceMessage({std::string(platform::maxInstanceMessageBytes - 8, 'a')}));
  EXPECT_FALSE(platform::encodeInstanceMessage({std::string(platform::maxInstanceMessageBytes - 7, 'a')}))
      << "count and length words count against the limit";
}

// What the first instance received, for a test to wait on.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> lists;

  SingleInstance::Receiver receiver() {
    return [this](std::vector<std::string> list) {
      // The mutex guards lists, because the receiver may run on another thread than the test that
      // waits.
      std::lock_guard lock(mutex);
      lists.push_back(std::move(list));
      arrived.notify_all();
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is checked before waiting, so a list that arrived earlier is not missed. The
    // result is false if fewer than count lists are there after ten seconds.
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return lists.size() >= count; });
  }
};

// A later launch in a real child process: its exit code is what the
// program would exit with.
int launchSecond(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const std::filesystem::path& workingFolder = {}) {
  // A process of its own gives the launch its own working folder and a real exit code. The child
  // leaves through _exit on both paths, so it never returns into the test runner or runs its exit
  // handlers. Code 90 means the folder change failed, 91 that nothing was forwarded.
  const pid_t child = ::fork();
  if (child == 0) {
    if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0)
      ::_exit(90);
    auto acquired = SingleInstance::acquireOrForward(arguments, folder);
    ::_exit(acquired.forwarded ? acquired.exitCode : 91);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal is reported as 128 plus the signal number, such as 139 for signal
  // 11, so it cannot pass for exit code 0 or 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SingleInstanceTest : public TempFolderTest {
protected:
  // Only names the path. Some tests create the folder first, others leave that to
  // acquireOrForward.
  std::filesystem::path folder() const { return temp / "Sorvane"; }
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsAbsoluteArgumentsToTheFirstAndExitsZero) {
  // A socket file left by an instance that died does not stop the next one.
  std::filesystem::create_directory(folder());
  temp.write("Sorvane/instance.sock", "stale");
  auto first = SingleInstance::acquireOrForward({"/ignored"}, folder());
  ASSERT_TRUE(first.instance) << first.problem;
  EXPECT_FALSE(first.forwarded);
  EXPECT_EQ(std::filesystem::status(folder()).permissions(), std::filesystem::perms::owner_all);

  // Lists that arrive before the application listens are kept for it.
  std::filesystem::create_directory(temp / "work dir");
  // The relative name must be resolved in the child, whose working folder differs from the first
  // instance's. The absolute path and the flag pass unchanged. Exit code 0 comes back although no
  // receiver is set yet.
  EXPECT_EQ(launchSecond(folder(), {"kick 1.wav", "/abs/snare.wav", "--flag"}, temp / "work dir"), 0);
  Inbox inbox;
  first.instance->setReceiver(inbox.receiver());
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_THAT(inbox.lists[0],
              ::testing::ElementsAre((temp / "work dir" / "kick 1.wav").string(), "/abs/snare.wav", "--flag"));

  EXPECT_EQ(launchSecond(folder(), {}), 0) << "an empty list is handed over too";
  ASSERT_TRUE(inbox.waitFor(2));
  EXPECT_TRUE(inbox.lists[1].empty());

  first.instance.reset();
  auto next = SingleInstance::acquireOrForward({}, folder());
  EXPECT_TRUE(next.instance) << "the lock goes with the first instance";
}

TEST_F(SingleInstanceTest, ALaterLaunchExitsOneWhenTheLockHolderNeverAnswers) {
  std::filesystem::create_directory(folder(), temp.path());
  std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
  const int lock = ::open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // The test holds the lock itself but never opens a socket, so the child finds a holder that
  // cannot answer. The descriptor stays open until the launch has returned, which keeps the lock
  // held.
  ASSERT_EQ(platform::tryLockRange(lock, 0, 1, true), platform::LockResult::acquired);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(launchSecond(folder(), {"/a.wav"}), 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the launch keeps trying for a while before giving up, the upper one
  // that it does give up.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_LT(waited, std::chrono::seconds(15));
  ::close(lock);
}

TEST_F(SingleInstanceTest, RefusesABrokenListWithoutAnAnswerAndServesTheNextLaunch) {
  auto first = SingleInstance::acquireOrForward({}, folder());
  ASSERT_TRUE(first.instance) << first.problem;
  Inbox inbox;
  first.instance->setReceiver(inbox.receiver());

  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (folder() / "instance.sock").string();
  // Strictly less leaves room for the terminating NUL that strcpy writes into the fixed-size
  // array.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The overlong sequence 0xc0 0xaf is sent over a raw socket, bypassing the encoder, which
  // refuses text that is not UTF-8.
  const auto broken = bytes({1, 0, 0, 0, 2, 0, 0, 0, 0xc0, 0xaf});
  // MSG_NOSIGNAL turns a connection closed early into a failed send instead of a SIGPIPE that
  // would end the test program.
  ASSERT_EQ(::send(socket, broken.data(), broken.size(), MSG_NOSIGNAL), (ssize_t)broken.size());
  std::uint8_t answer = 0;
  EXPECT_EQ(::recv(socket, &answer, 1, 0), 0) << "closed without an acknowledgement";
  ::close(socket);

  EXPECT_EQ(launchSecond(folder(), {"/b.wav"}), 0);
  ASSERT_TRUE(inbox.waitFor(1));
  // Exactly one list: the broken one must not have reached the receiver, not even as an empty
  // list.
  EXPECT_EQ(inbox.lists.size(), 1u);
  EXPECT_THAT(inbox.lists[0], ::testing::ElementsAre("/b.wav"));
}

TEST_F(SingleInstanceTest, TheFolderMustBeAPrivateFolderOfThisUser) {
  // A link in place of the folder is never followed.
  std::filesystem::create_directory(temp / "elsewhere");
  std::filesystem::create_directory_symlink(temp / "elsewhere", folder());
  auto linked = SingleInstance::acquireOrForward({}, folder());
  // A refused folder is a third outcome, neither instance nor forwarded, and the caller learns the
  // reason from problem.
  EXPECT_FALSE(linked.instance);
  EXPECT_FALSE(linked.forwarded);
  EXPECT_FALSE(linked.problem.empty());
  EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere" / "instance.lock"));

  // An open mode in the runtime folder is narrowed.
  const auto open = temp / "open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  auto narrowed = SingleInstance::acquireOrForward({}, open);
  EXPECT_TRUE(narrowed.instance) << narrowed.problem;
  EXPECT_EQ(std::filesystem::status(open).permissions(), std::filesystem::perms::owner_all);
}

} // namespace
} // namespace sorvane::test
