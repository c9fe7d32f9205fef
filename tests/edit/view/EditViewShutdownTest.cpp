#include "tests/edit/view/EditViewFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// What the owner's audition callbacks reach: gone before the view at shutdown.
struct EngineStandIn {
  int heldTokens = 0;
};

// Owns its engine stand-in before its view, so the engine goes first, as in
// the workspace; its destructor stops the audition and empties the view's
// callbacks before any member goes.
struct OwnerStandIn {
  std::unique_ptr<EngineStandIn> engine = std::make_unique<EngineStandIn>();
  std::unique_ptr<prototype::EditView> view = std::make_unique<prototype::EditView>();
  int stops = 0;

  OwnerStandIn() {
    auto* e = engine.get();
    view->onPlayEdited = [e] { ++e->heldTokens; };
    view->onStopEdited = [this, e] {
      ++stops;
      --e->heldTokens;
    };
  }
  void emptyCallbacks() {
    view->onPlayEdited = nullptr;
    view->onStopEdited = nullptr;
  }
};

class EditViewShutdown : public GuiTest {};

TEST_F(EditViewShutdown, TheViewOutlivesItsEngineWithEmptiedCallbacks) {
  auto owner = std::make_unique<OwnerStandIn>();
  owner->view->setSound(makeSound(4800), {}, juce::CharPointer_UTF8("01 \xc2\xb7 Snare"));
  owner->view->startEditedAudition();
  ASSERT_TRUE(owner->view->editedAuditionRunning);
  ASSERT_EQ(owner->engine->heldTokens, 1);
  // The engine goes while the audition still runs; the view is destroyed
  // after it and must not reach it (ASan reports the use after free).
  owner->emptyCallbacks();
  owner->engine.reset();
  owner->view.reset();
  EXPECT_EQ(owner->stops, 0);
}

TEST_F(EditViewShutdown, TheDestructorStopsARunningAudition) {
  OwnerStandIn owner;
  owner.view->setSound(makeSound(4800), {}, juce::CharPointer_UTF8("01 \xc2\xb7 Snare"));
  owner.view->startEditedAudition();
  owner.view.reset();
  EXPECT_EQ(owner.stops, 1);
  EXPECT_EQ(owner.engine->heldTokens, 0);
}

} // namespace
} // namespace sorvane::test
