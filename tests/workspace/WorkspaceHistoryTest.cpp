/*
 * Checks the limit of the undo list at its edge and the identifiers of a new empty kit. Entries
 * carry their number in the label, which is how the tests tell the ones that survive from the ones
 * dropped.
 */
#include "workspace/WorkspaceHistory.h"

#include "workspace/EmptyKit.h"

#include <gtest/gtest.h>

#include <set>

namespace sorvane::workspace_state {
namespace {

// The remainder keeps the pad within 0 to 127 for any n from zero up: entry 130 would get pad 2.
WorkspaceHistory::Entry entry(int n) {
  WorkspaceHistory::Entry e;
  e.state = std::make_shared<const State>(prototype::makeEmptyKit(), engine::RendererIdentity::current());
  e.pad = n % 128;
  e.label = "operation " + juce::String(n);
  return e;
}

TEST(WorkspaceHistoryTest, TheHundredAndFirstRecordDropsTheFirst) {
  WorkspaceHistory history;
  // Both lists have room for 100 entries from the start, so filling them does not move what they
  // hold.
  EXPECT_GE(history.undo.capacity(), 100u);
  EXPECT_GE(history.redo.capacity(), 100u);
  for (int n = 1; n <= 100; ++n)
    EXPECT_FALSE(history.record(entry(n))) << n;
  EXPECT_TRUE(history.record(entry(101)));
  ASSERT_EQ(history.undo.size(), 100u);
  EXPECT_EQ(history.undo.front().label, "operation 2");
  EXPECT_EQ(history.undo.back().label, "operation 101");
}

TEST(WorkspaceHistoryTest, RecordingEmptiesTheRedoListAndDropOnlyActsWhenFull) {
  WorkspaceHistory history;
  history.redo.push_back(entry(1));
  EXPECT_FALSE(history.dropOldestWhenFull());
  EXPECT_FALSE(history.record(entry(2)));
  EXPECT_TRUE(history.redo.empty());
  // Entry 2 is already there, so 3 to 101 bring the list to exactly 100 and nothing has been
  // dropped yet. The explicit drop then takes entry 2 and leaves 3 in front.
  for (int n = 3; n <= 101; ++n)
    history.record(entry(n));
  ASSERT_EQ(history.undo.size(), 100u);
  EXPECT_TRUE(history.dropOldestWhenFull());
  EXPECT_EQ(history.undo.size(), 99u);
  EXPECT_EQ(history.undo.front().label, "operation 3");
  history.clear();
  EXPECT_TRUE(history.undo.empty());
}

TEST(EmptyKitTest, EveryIdentifierIsFreshAndTheKitIsNamed) {
  const auto a = prototype::makeEmptyKit();
  const auto b = prototype::makeEmptyKit();
  EXPECT_EQ(a.name(), "Personal kit");
  std::set<std::string> ids;
  for (const auto* kit : {&a, &b}) {
    ids.insert(kit->id().toString());
    for (const auto& pad : kit->pads()) {
      ids.insert(pad.id().toString());
      EXPECT_TRUE(pad.isEmpty());
    }
  }
  // Two kits with one identifier each and 128 pads each give 2 * 129 = 258. A single repeated
  // identifier would make the set smaller.
  EXPECT_EQ(ids.size(), 258u);
  const auto text = a.id().toString();
  // Eight digits, a dash, four digits and a dash put the version digit at index 14.
  EXPECT_EQ(text[14], '4'); // version-4
}

} // namespace
} // namespace sorvane::workspace_state
