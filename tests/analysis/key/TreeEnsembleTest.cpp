/*
 * Checks the text parser, the evaluator and the folder loader of a tree ensemble against a model
 * small enough to work out by hand. The first test evaluates the three-tree literal, and the last
 * writes it to a temporary folder as a model the loader must refuse. Between them, broken texts
 * are matched against the exact exception message, so a change of wording or of line counting
 * breaks the table.
 */
#include "analysis/key/TreeEnsemble.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace sorvane::engine::key_detail {
namespace {

// Tree 1: x0 <= 0.5 ? 0.4 : (x1 <= 2 ? -0.2 : 0.3); NaN goes left.
// Tree 2: x1 <= 1 ? 0.1 : -0.5; NaN goes right.
// Tree 3: a single leaf 0.05.
constexpr const char* threeTrees = R"(sorvane-tree-ensemble 1
# a hand-made model
features 2
bias -0.25
trees 3 nodes 9
root 0
root 5
root 8
split 0 0.5 1 2 1
leaf 0.4
split 1 2 3 4 0
leaf -0.2
leaf 0.3
split 1 1 1 2 0
leaf 0.1
leaf -0.5
leaf 0.05
)";

double logistic(double x) {
  return 1.0 / (1.0 + std::exp(-x));
}

TEST(TreeEnsembleTest, MatchesHandComputedProbabilities) {
  // Child numbers count from their tree's root: the second tree starts at node 5, so its children
  // 1 and 2 are nodes 6 and 7.
  const auto model = parseTreeEnsemble(threeTrees);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x0, x1, sum;
  };
  // The sum is the bias plus one leaf from each tree. For x0 = 0.6 and x1 = 1.5 the leaves are
  // -0.2, -0.5 and 0.05, so the sum is -0.9 and the probability about 0.289.
  const Case cases[] = {
      {0.5, 1.0, -0.25 + 0.4 + 0.1 + 0.05}, // thresholds are inclusive
      {0.6, 1.5, -0.25 - 0.2 - 0.5 + 0.05}, {0.6, 2.5, -0.25 + 0.3 - 0.5 + 0.05},
      {nan, 0.0, -0.25 + 0.4 + 0.1 + 0.05}, // NaN left in tree 1
      {0.6, nan, -0.25 + 0.3 - 0.5 + 0.05}, // NaN right in both
  };
  for (const auto& c : cases) {
    const double x[2] = {c.x0, c.x1};
    EXPECT_DOUBLE_EQ(evaluateTreeEnsemble(model, x), logistic(c.sum)) << c.x0 << " " << c.x1;
  }
}

TEST(TreeEnsembleTest, RefusesMalformedModels) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "Tree model line 1: expected 'sorvane-tree-ensemble 1'"},
      {"sorvane-tree-ensemble 2\n", "Tree model line 1: expected 'sorvane-tree-ensemble 1'"},
      {"sorvane-tree-ensemble 1\nfeatures 2\nbias x\n", "Tree model line 3: expected a finite number"},
      {"sorvane-tree-ensemble 1\nfeatures 2\nbias 0\ntrees 1 nodes 1\nroot 0\nsplit 2 0 1 2 0\n",
       "Tree model line 6: the split feature lies beyond the feature count"},
      {"sorvane-tree-ensemble 1\nfeatures 2\nbias 0\ntrees 1 nodes 2\nroot 0\nsplit 0 0 0 1 0\nleaf 1\n",
       "Tree model tree 1: a child must lie after its parent inside the node table"},
      {"sorvane-tree-ensemble 1\nfeatures 2\nbias 0\ntrees 1 nodes 2\nroot 0\nsplit 0 0 1 5 0\nleaf 1\n",
       "Tree model tree 1: a child must lie after its parent inside the node table"},
      {"sorvane-tree-ensemble 1\nfeatures 2\nbias 0\ntrees 1 nodes 1\nroot 0\nleaf 1\nleaf 2\n",
       "Tree model line 7: unexpected text after the last node"},
      {"sorvane-tree-ensemble 1\nfeatures 2\nbias 0\ntrees 2 nodes 1\nroot 0\n",
       "Tree model line 5: the model ends early"},
  };
  for (const auto& c : cases) {
    try {
      parseTreeEnsemble(c.text);
      // A non-fatal failure lets the remaining texts run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TreeEnsembleTest, ModelsLoadFromAFolderAndMissingOnesStayAbsent) {
  test::TempFolder folder;
  // A missing model file is no error: the pointer stays null. A file that is there but does not
  // fit throws instead.
  EXPECT_EQ(loadKeyClassifierModels(folder.path()).keyClassifier, nullptr);
  {
    // The inner block closes the stream, which flushes the text to disk before the loader reads
    // it.
    std::ofstream out(folder.path() / "phase-classifier.trees");
    out << threeTrees; // two features where the phase classifier takes 227
  }
  EXPECT_THROW(loadKeyClassifierModels(folder.path()), std::invalid_argument);
  EXPECT_EQ(installedKeyClassifierModels(), nullptr);
}

} // namespace
} // namespace sorvane::engine::key_detail
