#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace sorvane::engine::key_detail {

// One node of a tree; child indices count from the tree's root node.
struct TreeNode {
  double threshold = 0.0;
  double leafValue = 0.0;
  std::uint16_t feature = 0;
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  bool leaf = false;
  bool missingLeft = false; // a NaN feature goes left
};

// A trained ensemble of decision trees whose summed leaf values pass through
// the logistic function.
struct TreeEnsemble {
  std::vector<std::uint32_t> roots; // node index of each tree's root, in order
  std::vector<TreeNode> nodes;
  double bias = 0.0;
  std::uint32_t featureCount = 0;
};

// The probability the ensemble gives a feature vector of featureCount values.
double evaluateTreeEnsemble(const TreeEnsemble& model, std::span<const double> features);

// Reads the text form of a model:
//   sorvane-tree-ensemble 1
//   features <count>
//   bias <value>
//   trees <count> nodes <count>
//   root <node index>                                  (one line per tree)
//   split <feature> <threshold> <left> <right> <nan-left 0|1>
//   leaf <value>                                       (one line per node)
// Blank lines and lines starting with '#' are ignored. Every walk must end
// at a leaf: children lie after their parent and inside the node table.
// Throws std::invalid_argument naming the line for malformed text.
TreeEnsemble parseTreeEnsemble(std::string_view text);
TreeEnsemble loadTreeEnsemble(const std::filesystem::path& file);

// The three classifiers of the key reviews; any may be absent, and an absent
// one leaves its review out.
struct KeyClassifierModels {
  std::shared_ptr<const TreeEnsemble> keyClassifier;       // 415 features
  std::shared_ptr<const TreeEnsemble> shortlistClassifier; // 421 features
  std::shared_ptr<const TreeEnsemble> phaseClassifier;     // 227 features
};

// "key-classifier.trees", "shortlist-classifier.trees" and
// "phase-classifier.trees" from a folder; missing files stay absent, a file
// with the wrong feature count is refused.
KeyClassifierModels loadKeyClassifierModels(const std::filesystem::path& folder);

// The models detectKey uses; none until a caller installs some.
void installKeyClassifierModels(std::shared_ptr<const KeyClassifierModels> models);
std::shared_ptr<const KeyClassifierModels> installedKeyClassifierModels();

} // namespace sorvane::engine::key_detail
