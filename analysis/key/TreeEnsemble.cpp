/*
 * Reads tree models from text, scores feature vectors with them and keeps one set of models for
 * the whole process. The parser takes header, roots and nodes strictly in that order, then walks
 * each tree from its root to check the child offsets. Scoring repeats none of these checks: it
 * relies on that walk to stay inside the node table and to reach a leaf. The installed set is a
 * shared pointer behind a mutex, so a reader keeps its set alive after another replaces it.
 */
#include "analysis/key/TreeEnsemble.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace sorvane::engine::key_detail {
namespace {

// The words handed out are views into the text, which must outlive them. Blank and comment lines
// are counted too, so an error names the line as an editor shows it.
class Lines {
public:
  explicit Lines(std::string_view text) : text_(text) {}

  // The next meaningful line split into words; false at the end.
  bool next(std::vector<std::string_view>& words) {
    while (position_ < text_.size()) {
      // Without a final newline find gives npos, which min turns into the end of the text;
      // position_ then lands one past the size and the loop stops.
      const std::size_t end = std::min(text_.find('\n', position_), text_.size());
      std::string_view line = text_.substr(position_, end - position_);
      position_ = end + 1;
      ++number_;
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      words.clear();
      std::size_t at = 0;
      while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
          ++at;
        std::size_t stop = at;
        while (stop < line.size() && line[stop] != ' ' && line[stop] != '\t')
          ++stop;
        if (stop > at)
          words.push_back(line.substr(at, stop - at));
        at = stop;
      }
      if (words.empty() || words.front().front() == '#')
        continue;
      return true;
    }
    return false;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("Tree model line " + std::to_string(std::max<std::size_t>(1, number_)) + ": " + what);
  }

private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t number_ = 0;
};

// The value is parsed in 64 bits and compared with the limit before narrowing: 70000 for a 16-bit
// field is refused, not wrapped to 4464. Signs and trailing characters are refused too.
template <typename T> T integer(const Lines& lines, std::string_view word, T most) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size() || value > most)
    lines.fail("expected a whole number up to " + std::to_string(most));
  return static_cast<T>(value);
}

double real(const Lines& lines, std::string_view word) {
  // from_chars for doubles would do, but strtod is locale-bound: parse a copy
  // with the classic locale.
  std::istringstream in{std::string(word)};
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  // A number followed by other text, such as 1.5x, leaves the stream short of its end and is
  // refused.
  if (in.fail() || !in.eof() || !std::isfinite(value))
    lines.fail("expected a finite number");
  return value;
}

// The count includes the keyword itself. words is not empty here, because next() returns true only
// with at least one word.
void expect(const Lines& lines, const std::vector<std::string_view>& words, std::string_view first, std::size_t count) {
  if (words.size() != count || words.front() != first)
    lines.fail("expected '" + std::string(first) + "' with " + std::to_string(count - 1) + " values");
}

std::mutex installedMutex;
std::shared_ptr<const KeyClassifierModels> installed;

} // namespace

double evaluateTreeEnsemble(const TreeEnsemble& model, std::span<const double> features) {
  double sum = model.bias;
  for (const std::uint32_t root : model.roots) {
    std::uint32_t index = root;
    while (!model.nodes[index].leaf) {
      const auto& node = model.nodes[index];
      // A feature beyond the end of the vector is read as NaN, so missingLeft decides; a value
      // equal to the threshold goes left.
      const double x = node.feature < features.size() ? features[node.feature] : std::nan("");
      const bool left = std::isnan(x) ? node.missingLeft : x <= node.threshold;
      // Offsets count from the root, not from the current node: with the root at 10, a left offset
      // of 3 leads to node 13.
      index = root + (left ? node.left : node.right);
    }
    sum += model.nodes[index].leafValue;
  }
  return 1.0 / (1.0 + std::exp(-sum));
}

TreeEnsemble parseTreeEnsemble(std::string_view text) {
  Lines lines(text);
  std::vector<std::string_view> words;
  TreeEnsemble model;
  if (!lines.next(words) || words.size() != 2 || words[0] != "sorvane-tree-ensemble" || words[1] != "1")
    lines.fail("expected 'sorvane-tree-ensemble 1'");
  if (!lines.next(words))
    lines.fail("the model ends early");
  expect(lines, words, "features", 2);
  model.featureCount = integer<std::uint32_t>(lines, words[1], 65535);
  if (!lines.next(words))
    lines.fail("the model ends early");
  expect(lines, words, "bias", 2);
  model.bias = real(lines, words[1]);
  if (!lines.next(words))
    lines.fail("the model ends early");
  if (words.size() != 4 || words[0] != "trees" || words[2] != "nodes")
    lines.fail("expected 'trees <count> nodes <count>'");
  const auto trees = integer<std::uint32_t>(lines, words[1], 65535);
  const auto nodes = integer<std::uint32_t>(lines, words[3], 1u << 24);
  for (std::uint32_t t = 0; t < trees; ++t) {
    if (!lines.next(words))
      lines.fail("the model ends early");
    expect(lines, words, "root", 2);
    // With no nodes the limit is 0, since nodes - 1 would wrap; the next check then refuses the
    // tree. A model without trees is accepted and scores from its bias alone.
    const auto root = integer<std::uint32_t>(lines, words[1], nodes == 0 ? 0 : nodes - 1);
    if (nodes == 0)
      lines.fail("a tree needs a node");
    model.roots.push_back(root);
  }
  model.nodes.reserve(nodes);
  for (std::uint32_t n = 0; n < nodes; ++n) {
    if (!lines.next(words))
      lines.fail("the model ends early");
    TreeNode node;
    if (words.front() == "leaf") {
      expect(lines, words, "leaf", 2);
      node.leaf = true;
      node.leafValue = real(lines, words[1]);
    } else {
      expect(lines, words, "split", 6);
      node.feature = integer<std::uint16_t>(lines, words[1], 65535);
      if (node.feature >= model.featureCount)
        lines.fail("the split feature lies beyond the feature count");
      node.threshold = real(lines, words[2]);
      node.left = integer<std::uint16_t>(lines, words[3], 65535);
      node.right = integer<std::uint16_t>(lines, words[4], 65535);
      node.missingLeft = integer<std::uint8_t>(lines, words[5], 1) == 1;
    }
    model.nodes.push_back(node);
  }
  if (lines.next(words))
    lines.fail("unexpected text after the last node");
  // Children must lie after their parent inside the table, so every walk ends.
  for (std::size_t t = 0; t < model.roots.size(); ++t) {
    const std::uint64_t root = model.roots[t];
    std::vector<std::uint64_t> pending{root};
    while (!pending.empty()) {
      const std::uint64_t index = pending.back();
      pending.pop_back();
      const auto& node = model.nodes[index];
      if (node.leaf)
        continue;
      for (const std::uint64_t child : {root + node.left, root + node.right}) {
        // Indices must rise strictly along a walk: with the root at 4, an offset of 0 points back
        // to 4 and is refused. Nodes that no root reaches are not checked, and scoring cannot
        // reach them either.
        if (child <= index || child >= model.nodes.size())
          throw std::invalid_argument("Tree model tree " + std::to_string(t + 1) +
                                      ": a child must lie after its parent inside the node table");
        pending.push_back(child);
      }
    }
  }
  return model;
}

TreeEnsemble loadTreeEnsemble(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("Could not open the tree model " + file.string() + ".");
  std::ostringstream text;
  text << in.rdbuf();
  return parseTreeEnsemble(text.str());
}

KeyClassifierModels loadKeyClassifierModels(const std::filesystem::path& folder) {
  KeyClassifierModels models;
  const auto load = [&](const char* name, std::uint32_t features) -> std::shared_ptr<const TreeEnsemble> {
    const auto file = folder / name;
    std::error_code error;
    // The error_code form reports false instead of throwing, so a missing file gives a null model,
    // while a file that exists but is malformed throws and no set is returned.
    if (!std::filesystem::is_regular_file(file, error))
      return nullptr;
    auto model = std::make_shared<TreeEnsemble>(loadTreeEnsemble(file));
    if (model->featureCount != features)
      throw std::invalid_argument(std::string("The tree model ") + name + " must take " + std::to_string(features) +
                                  " features.");
    return model;
  };
  models.keyClassifier = load("key-classifier.trees", 415);
  models.shortlistClassifier = load("shortlist-classifier.trees", 421);
  models.phaseClassifier = load("phase-classifier.trees", 227);
  return models;
}

// Passing null takes the models away again; callers that already hold the earlier set go on using
// it.
void installKeyClassifierModels(std::shared_ptr<const KeyClassifierModels> models) {
  const std::lock_guard lock(installedMutex);
  installed = std::move(models);
}

std::shared_ptr<const KeyClassifierModels> installedKeyClassifierModels() {
  const std::lock_guard lock(installedMutex);
  return installed;
}

} // namespace sorvane::engine::key_detail
