// Turning parsed JSON objects of 1,000, 10,000 and 100,000 keys into
// juce::var objects, beside the reader's own parse of the same text. A
// reader's cost grows with its input, never faster: each tenfold step of the
// key count costs about ten times as much, as it does the parse.
#include "bench/support/BenchSupport.h"
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonReader.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

// Keys in no order the string pool would favour, fresh in every pass, so
// that no pass finds its names already pooled.
std::string objectText(std::size_t keys, int pass) {
  std::string text = "{";
  std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(pass + 2);
  for (std::size_t k = 0; k < keys; ++k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    if (k > 0)
      text += ',';
    text += "\"bar" + std::to_string(state >> 40) + "." + std::to_string(k) + "\":" + std::to_string(k % 977);
  }
  return text + "}";
}

double secondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
  std::size_t keys = 0;
  double parseMs = 0, convertMs = 0;
};

Figures measure(std::size_t keys) {
  const prototype::JsonReaderRules rules{.boundedNumbers = true};
  bench::Samples parse, convert;
  for (const int pass : bench::passes()) {
    const std::string text = objectText(keys, pass);
    prototype::JsonNode node;
    parse.add(pass, secondsOf([&] { node = prototype::JsonReader(text, rules).readDocument(); }));
    juce::var value;
    convert.add(pass, secondsOf([&] { value = prototype::jsonNodeToVar(node); }));
    if (value.getDynamicObject() == nullptr ||
        value.getDynamicObject()->getProperties().size() != static_cast<int>(keys))
      std::fprintf(stderr, "the object of %zu keys did not convert whole\n", keys);
    // What the program does every 30 seconds: names no one holds leave the
    // pool, so that every pass meets a pool of the program's own names.
    value = juce::var();
    juce::StringPool::getGlobalPool().garbageCollect();
  }
  return {keys, parse.median() * 1e3, convert.median() * 1e3};
}

} // namespace

int main() {
  bench::printLoad("machine before");
  std::vector<Figures> figures;
  for (const std::size_t keys : {1000u, 10000u, 100000u}) {
    const Figures f = measure(keys);
    std::printf("object of %zu keys: parse median %.3f ms, conversion median %.3f ms (%.0f ns per key, %.2f times the "
                "parse)",
                f.keys, f.parseMs, f.convertMs, f.convertMs * 1e6 / static_cast<double>(f.keys),
                f.convertMs / f.parseMs);
    if (!figures.empty()) {
      const Figures& before = figures.back();
      std::printf(", conversion x%.1f and parse x%.1f for x%.0f keys", f.convertMs / before.convertMs,
                  f.parseMs / before.parseMs, static_cast<double>(f.keys) / static_cast<double>(before.keys));
    }
    std::printf("\n");
    std::fflush(stdout);
    figures.push_back(f);
  }
  // The parse is one pass over the text, so its own growth is the linear
  // one on this machine, caches and allocator included.
  const double first = figures.front().convertMs / figures.front().parseMs;
  const double last = figures.back().convertMs / figures.back().parseMs;
  std::printf("conversion grows as the reader's linear parse does (its share at 100,000 keys at most twice that at "
              "1,000): %s (%s)\n",
              last <= 2 * first ? "met" : "MISSED", bench::machineLoad().c_str());
  return 0;
}
