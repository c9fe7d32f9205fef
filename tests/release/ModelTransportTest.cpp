/*
 * Checks a packed model format in which files are lists of references to shared blobs, stored
 * either raw or as half-precision numbers that widen to floats on reading. A fixture builds a
 * valid transport together with the component that describes its files, and the tests verify it,
 * rebuild the tree and then damage the bytes field by field. Each damaged copy must fail with its
 * own message, so the checks are pinned down in kind as well as in number. The offsets used for
 * the damage depend on the names and sizes in the sample.
 */
#include "release/ModelTransport.h"

#include "release/DependencyStore.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;
namespace deps = sorvane::dependencies;
using sorvane::test::failureOf;
using sorvane::test::makeTransport;
using sorvane::test::TempFolderTest;
using sorvane::test::TransportBlob;

namespace {

// Stores the low byte first whatever the machine's byte order: 0x3c00 becomes the bytes 00 3c.
std::string halves(std::initializer_list<std::uint16_t> values) {
  std::string out;
  for (const auto value : values) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
  }
  return out;
}

// Two files sharing a half-precision blob, one also holding raw bytes.
sorvane::test::TransportFixture sample() {
  // The lists hold blob indexes: a.txt is blob 0 followed by blob 1, and a/b is blob 1 twice. In a
  // blob, 0 marks raw bytes and 1 half-precision values, so blob 1 takes 8 bytes stored and 16
  // widened.
  return makeTransport({{"a.txt", {0, 1}}, {"a/b", {1, 1}}},
                       {{0, "raw bytes"}, {1, halves({0x3c00, 0x8000, 0x0001, 0x7e00})}});
}

// Overwrites four bytes in little-endian order without changing the length. The caller must keep
// at + 4 within the string.
void putU32At(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

} // namespace

using ModelTransport = TempFolderTest;

TEST_F(ModelTransport, HalfPrecisionWidensExactly) {
  EXPECT_EQ(deps::halfToFloatBits(0x3c00), 0x3f800000u);
  EXPECT_EQ(deps::halfToFloatBits(0x8000), 0x80000000u);
  // The smallest subnormal half, 2^-24, is a normal float, so widening has to renormalise it: the
  // exponent field becomes 127 - 24 = 103, giving 0x33800000. The largest subnormal, 0x03ff, takes
  // the same route, while infinity, NaN and the sign of zero must carry over.
  EXPECT_EQ(deps::halfToFloatBits(0x0001), 0x33800000u);
  EXPECT_EQ(deps::halfToFloatBits(0x7e00), 0x7fc00000u);
  EXPECT_EQ(deps::halfToFloatBits(0xfc00), 0xff800000u);
  EXPECT_EQ(deps::halfToFloatBits(0x03ff), 0x387fc000u);
  EXPECT_EQ(deps::halfToFloatBits(0x7bff), 0x477fe000u);
}

TEST_F(ModelTransport, RebuildsTheInventoryAndRefusesAnyDeparture) {
  const auto fixture = sample();
  const fs::path file = temp.write("src/model.svm", fixture.bytes);
  EXPECT_TRUE(deps::findModelTransportSource(fixture.component, temp / "src"));
  EXPECT_NO_THROW(deps::verifyModelTransport(fixture.component, file));
  deps::reconstructModelTransport(fixture.component, file, temp / "out");
  EXPECT_NO_THROW(fixture.component.verifyTree(temp / "out", {}));
  // The file starts with the half 0x3c00, which is 1.0 and widens to 0x3f800000, stored low byte
  // first. The explicit length of 4 is needed because the expected text begins with zero bytes.
  EXPECT_EQ(deps::readBoundedFile(temp / "out/a/b", 64).substr(0, 4), std::string("\x00\x00\x80\x3f", 4));
  // An existing destination is refused and not merged into, even when it holds the right files.
  EXPECT_EQ(failureOf([&] { deps::reconstructModelTransport(fixture.component, file, temp / "out"); }),
            "Stem dependencies: model reconstruction destination exists");

  // The stored blobs end the file: 9 raw bytes and four halves of 2 bytes each. What precedes them
  // is header, so the blob table can be addressed backwards from here.
  const std::size_t headerLength = fixture.bytes.size() - (9 + 8);
  using Change = std::function<void(std::string&)>;
  // Offset 24 holds the length of the first path and 28 its first letter, so changing "a.txt"
  // alters the inventory without upsetting the layout. Blob reference 7 names nothing, as only
  // blobs 0 and 1 exist. The last case flips one bit and keeps the length, which leaves the hash
  // as the check that can notice.
  const std::vector<std::pair<Change, std::string>> cases = {
      {[](auto& b) { b[0] = 'X'; }, "unsupported model transport magic"},
      {[](auto& b) { putU32At(b, 12, 2); }, "unsupported model transport reader version"},
      {[](auto& b) { putU32At(b, 16, 3); }, "invalid model transport inventory counts"},
      {[](auto& b) { putU32At(b, 20, 65537); }, "invalid model transport inventory counts"},
      {[](auto& b) { putU32At(b, 24, 0); }, "invalid model transport path length"},
      {[](auto& b) { b[28] = 'A'; }, "model transport inventory differs"},
      {[](auto& b) { putU32At(b, 37, 1); }, "model transport inventory differs"},
      {[](auto& b) { putU32At(b, 45, 7); }, "invalid model transport blob reference"},
      {[&](auto& b) { putU32At(b, headerLength - 40, 2); }, "invalid model transport blob sizes"},
      {[&](auto& b) { putU32At(b, headerLength - 16, 9); }, "invalid model transport blob sizes"},
      {[](auto& b) { b.push_back('x'); }, "model transport length differs from its recipe"},
      {[](auto& b) { b.pop_back(); }, "model transport length differs from its recipe"},
      {[](auto& b) { b.resize(30); }, "truncated model transport"},
      {[](auto& b) { b[b.size() - 1] ^= 1; }, "model transport decoded hash differs"},
  };
  for (const auto& [change, message] : cases) {
    // Each case starts from the intact bytes, so the damage does not add up.
    std::string bytes = fixture.bytes;
    change(bytes);
    const fs::path broken = temp.write("broken.svm", bytes);
    EXPECT_EQ(failureOf([&] { deps::verifyModelTransport(fixture.component, broken); }),
              "Stem dependencies: " + message)
        << message;
  }

  // Records must follow the inventory in byte order: "a.txt" before "a/b".
  const auto swapped = makeTransport({{"a/b", {1, 1}}, {"a.txt", {0, 1}}},
                                     {{0, "raw bytes"}, {1, halves({0x3c00, 0x8000, 0x0001, 0x7e00})}});
  // '.' is 0x2e and '/' is 0x2f, which puts a.txt first. Verification uses the first fixture's
  // component, so only the order of the records differs.
  const fs::path misordered = temp.write("misordered.svm", swapped.bytes);
  EXPECT_EQ(failureOf([&] { deps::verifyModelTransport(fixture.component, misordered); }),
            "Stem dependencies: model transport inventory differs");
  // A blob nobody uses, an odd half-precision blob, an empty blob.
  for (const auto& blobs :
       std::vector<std::vector<TransportBlob>>{{{0, "raw bytes"}, {1, halves({0x3c00})}, {0, "spare"}},
                                               {{0, "raw bytes"}, {1, "odd"}},
                                               {{0, ""}, {0, "x"}}}) {
    // The file refers to blobs 0 and 1, so the third blob of the first list is the unused one;
    // "odd" has three bytes and cannot be split into halves. Component and transport are built
    // together, which keeps the inventory in agreement and leaves the blob rule to fail.
    const auto odd = makeTransport({{"a.txt", {0, 1}}}, blobs);
    const fs::path path = temp.write("odd.svm", odd.bytes);
    EXPECT_EQ(failureOf([&] { deps::verifyModelTransport(odd.component, path); }),
              "Stem dependencies: invalid model transport blob sizes");
  }
  // Empty files need no blobs at all.
  const auto empty = makeTransport({{"a", {}}, {"b", {}}}, {});
  EXPECT_NO_THROW(deps::verifyModelTransport(empty.component, temp.write("empty.svm", empty.bytes)));
}

TEST_F(ModelTransport, SourceFolderRules) {
  const auto fixture = sample();
  temp.write("plain/a.txt", "x");
  // A folder without model.svm is an ordinary source and answers false. Once the file is there,
  // anything wrong with the folder or component throws instead.
  EXPECT_FALSE(deps::findModelTransportSource(fixture.component, temp / "plain"));
  temp.write("mixed/model.svm", fixture.bytes);
  temp.write("mixed/extra", "x");
  EXPECT_EQ(failureOf([&] { deps::findModelTransportSource(fixture.component, temp / "mixed"); }),
            "Stem dependencies: model transport source has extra files");
  auto runtime = fixture.component;
  runtime.kind = "runtime";
  temp.write("only/model.svm", fixture.bytes);
  EXPECT_EQ(failureOf([&] { deps::findModelTransportSource(runtime, temp / "only"); }),
            "Stem dependencies: invalid model transport source");
  // The id is computed again after the change of kind, so a stale id cannot be the reason for the
  // refusal below.
  runtime.id = deps::componentIdentity(runtime);
  EXPECT_EQ(failureOf([&] { deps::verifyModelTransport(runtime, temp / "only/model.svm"); }),
            "Stem dependencies: model transport requires an authenticated model inventory");
}
