/*
 * Checks that the ways of hashing the same bytes (buffer, incremental, stream, descriptor and
 * file) give equal digests, starting from published answers. The later tests cover what the file
 * form refuses: links, folders, missing files and FIFOs. Digests are compared as lowercase hex
 * where the expected value is text, and directly where it comes from another form.
 */
#include "platform/Sha256.h"
#include "platform/Hex.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvane::platform {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hexOf(const Sha256::Digest& d) {
  return toLowerHex(d);
}

// FIPS 180-4 example values.
const std::pair<std::string, std::string> knownAnswers[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha256, BufferFormMatchesKnownAnswers) {
  for (const auto& [input, expected] : knownAnswers)
    EXPECT_EQ(hexOf(Sha256::of(bytesOf(input))), expected) << '"' << input << '"';
}

TEST(Sha256, IncrementalFeedingEqualsOneShotAndRestartsAfterFinish) {
  const std::string million(1000000, 'a');
  Sha256 hasher;
  // 999 is not a multiple of SHA-256's 64-byte block (15 * 64 + 39), so updates straddle block
  // borders. After 1001 full pieces a single byte is left, which the min cuts to size.
  for (std::size_t at = 0; at < million.size(); at += 999)
    hasher.update(million.data() + at, std::min<std::size_t>(999, million.size() - at));
  EXPECT_EQ(hexOf(hasher.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // No reset call comes between the two messages: finish itself must leave the hasher ready for a
  // new one.
  hasher.update(bytesOf("abc"));
  EXPECT_EQ(hexOf(hasher.finish()), knownAnswers[1].second);

  Sha256 moved = std::move(hasher);
  // The moved-to hasher takes one byte through the single-byte overload and the rest as a span,
  // which must add up to "abc".
  moved.update(std::uint8_t{'a'});
  moved.update(bytesOf("bc"));
  EXPECT_EQ(hexOf(moved.finish()), knownAnswers[1].second);
}

TEST(Sha256, StreamDescriptorAndFileFormsAgree) {
  test::TempFolder temp;
  // 786449 bytes: three times 256 KiB and 17 more, so the data does not end on a round size.
  std::vector<std::uint8_t> data(3 * 262144 + 17);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const auto expected = Sha256::of(data);
  const auto file = temp.write("data.bin", data);

  std::istringstream stream(std::string(data.begin(), data.end()));
  EXPECT_EQ(Sha256::ofStream(stream), expected);

  std::uint64_t count = 0;
  EXPECT_EQ(Sha256::ofFile(file, &count), expected);
  EXPECT_EQ(count, data.size());

  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor form hashes from the current offset, not from the start. With 17 bytes skipped,
  // the count must be 786432.
  ASSERT_EQ(::lseek(fd, 17, SEEK_SET), 17);
  EXPECT_EQ(Sha256::ofDescriptor(fd, &count), Sha256::of(std::span(data).subspan(17)));
  EXPECT_EQ(count, data.size() - 17);
  ::close(fd);
}

TEST(Sha256, FileFormRefusesLinksFoldersAndMissingFiles) {
  test::TempFolder temp;
  const auto file = temp.write("real.bin", std::string("abc"));
  std::filesystem::create_symlink(file, temp / "link.bin");
  EXPECT_THROW(Sha256::ofFile(temp / "link.bin"), std::system_error);
  EXPECT_THROW(Sha256::ofFile(temp / "missing.bin"), std::system_error);
  // std::system_error derives from std::runtime_error, so this accepts either type for a folder.
  EXPECT_THROW(Sha256::ofFile(temp.path()), std::runtime_error);
}

// A FIFO has no writer, so a blocking open would wait forever.
TEST(Sha256, FileFormRefusesAFifoWithoutWaitingForAWriter) {
  test::TempFolder temp;
  const auto fifo = temp / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Hashing runs on its own thread so that the test can time out. The exception text comes back as
  // the result, and "(hashed)" marks a call that wrongly succeeded.
  auto hashing = std::async(std::launch::async, [&] {
    try {
      Sha256::ofFile(fifo);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(hashed)");
  });
  int writer = -1;
  // Without a writer, a blocked open would also make hashing.get() below wait forever, so a
  // failure would hang the run.
  if (hashing.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "opening the FIFO blocked";
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // releases the blocked open
  }
  EXPECT_EQ(hashing.get(), "The file to hash is not a regular file");
  if (writer >= 0)
    ::close(writer);
}

} // namespace
} // namespace sorvane::platform
