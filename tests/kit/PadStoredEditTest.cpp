/*
 * Checks that a pad's stored edit is taken from its first layer, and is the default edit when the
 * pad has none.
 */
#include "kit/PadStoredEdit.h"

#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::domain {
namespace {

using test::testId;
using test::testLayer;

TEST(PadStoredEdit, IsTheFirstLayersEditOrTheNeutralOne) {
  SampleEditSettings quieter;
  quieter.gain = -6000;
  SampleEditSettings reversed;
  reversed.reverse = true;
  reversed.normalized = true;
  struct Case {
    const char* name;
    std::vector<SampleEditSettings> layers;
    SampleEditSettings expected;
  };
  // In the last row the neutral first layer wins over an edited second one, so the lookup must go
  // by position and not search for an edit.
  const std::vector<Case> cases{
      {"no layers", {}, {}},
      {"one edited layer", {quieter}, quieter},
      {"the first of two edited layers", {reversed, quieter}, reversed},
      {"a neutral first layer before an edited one", {{}, quieter}, {}},
  };
  for (const auto& c : cases) {
    Pad pad(testId<PadId>(1));
    // Ids count up from 1, so no two layers of a pad share one.
    for (std::size_t i = 0; i < c.layers.size(); ++i)
      pad.addLayer(testLayer(static_cast<std::uint32_t>(i + 1), 1, c.layers[i]));
    EXPECT_EQ(storedEdit(pad), c.expected) << c.name;
  }
}

} // namespace
} // namespace sorvane::domain
