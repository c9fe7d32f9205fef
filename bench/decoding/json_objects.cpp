// Reading JSON objects of 1,000, 10,000 and 100,000 keys with the bounded
// reader a tempo map is read with, beside the plain parse of the same text:
// alone, after a first document whose names sort after the second's (the
// program's pool of names is not emptied between them, as in a running
// program), and with names that all share one std::hash value. A reader's cost grows with its
// input, never faster, and never with what was read before or how the
// names hash.
#include "bench/support/BenchSupport.h"
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonReader.h"
#include "tests/support/HashCollisions.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

// Keys in no order the string pool would favour, fresh in every pass: a
// prefix letter, then four letters of a shuffled index, so that 100,000 of
// them stay under the bounded reader's 1 MiB.
std::string objectText(std::size_t keys, int pass, char prefix) {
  std::string text = "{";
  // Primes, so that each step walks every index once.
  constexpr std::size_t steps[] = {7919, 7927, 7933, 7937, 7949, 7951, 7963, 7993};
  const std::size_t step = steps[static_cast<std::size_t>(pass + 1) % std::size(steps)];
  for (std::size_t k = 0; k < keys; ++k) {
    std::string name(5, prefix);
    for (std::size_t i = 4, index = (k * step) % keys; i > 0; --i, index /= 26)
      name[i] = static_cast<char>('a' + index % 26);
    text += (k > 0 ? ",\"" : "\"") + name + "\":0";
  }
  return text + "}";
}

double secondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const prototype::JsonReaderRules plainRules{.keysCount = true, .boundedNumbers = true};

// The counts a tempo map's reader allows: room for every key and value.
prototype::BoundedJsonLimits manyNames() {
  prototype::BoundedJsonLimits limits;
  limits.maxValues = 1048576;
  limits.maxStringBytes = 1048576;
  return limits;
}

double boundedSeconds(const std::string& text) {
  return secondsOf([&] {
    const auto node = prototype::bounded_json_detail::readWithLimits(text.data(), text.size(), 16777216, manyNames());
    if (node.members.empty())
      std::fprintf(stderr, "the object did not read\n");
  });
}

double plainSeconds(const std::string& text) {
  return secondsOf([&] {
    const auto node = prototype::JsonReader(text, plainRules).readDocument();
    if (node.members.empty())
      std::fprintf(stderr, "the object did not read\n");
  });
}

} // namespace

int main() {
  bench::printLoad("machine before");
  double firstShare = 0, lastShare = 0;
  bool neverAfter = true;
  for (const std::size_t keys : {1000u, 10000u, 100000u}) {
    bench::Samples plain, alone, after;
    for (const int pass : bench::passes()) {
      const std::string first = objectText(keys, pass, 'z');
      const std::string second = objectText(keys, pass + 100, 'a');
      plain.add(pass, plainSeconds(second));
      alone.add(pass, boundedSeconds(second));
      // Nothing is emptied between the two, as in a running program.
      boundedSeconds(first);
      after.add(pass, boundedSeconds(second));
    }
    std::printf("object of %zu keys: plain parse median %.3f ms, bounded reader alone %.3f ms (x%.2f the parse), "
                "after a first document of names sorting later %.3f ms (x%.2f alone)\n",
                keys, plain.median() * 1e3, alone.median() * 1e3, alone.median() / plain.median(), after.median() * 1e3,
                after.median() / alone.median());
    std::fflush(stdout);
    neverAfter = neverAfter && after.median() <= 3 * alone.median();
    if (keys == 1000u)
      firstShare = alone.median() / static_cast<double>(keys);
    lastShare = alone.median() / static_cast<double>(keys);
  }
  std::printf("reading grows linearly (cost per key at 100,000 keys at most twice that at 1,000): %s\n",
              lastShare <= 2 * firstShare ? "met" : "MISSED");
  std::printf("a document costs the same after another (within three times alone): %s\n",
              neverAfter ? "met" : "MISSED");
  // As many as the bounded reader's 1 MiB holds.
  const std::size_t colliding = 30000;
  const auto names = test::collidingNames(colliding);
  std::vector<std::string> random;
  for (std::size_t k = 0; k < colliding; ++k)
    random.push_back(names[(k * 7919) % colliding].substr(0, 8) + std::to_string(10000000 + k));
  const std::string collidingText = test::objectOfNames(names);
  const std::string randomText = test::objectOfNames(random);
  bench::Samples plain, collide, other;
  for (const int pass : bench::passes()) {
    plain.add(pass, plainSeconds(randomText));
    collide.add(pass, boundedSeconds(collidingText));
    other.add(pass, boundedSeconds(randomText));
  }
  std::printf("object of %zu names sharing one std::hash value: plain parse of other names median %.3f ms, bounded "
              "reader %.3f ms, other names of the same length %.3f ms (x%.2f): %s (%s)\n",
              colliding, plain.median() * 1e3, collide.median() * 1e3, other.median() * 1e3,
              collide.median() / other.median(), collide.median() <= 3 * other.median() ? "met" : "MISSED",
              bench::machineLoad().c_str());
  return 0;
}
