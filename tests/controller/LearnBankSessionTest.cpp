/*
 * Exercises a learning run that gives MIDI notes to consecutive pads of a controller profile. A
 * session starts from a profile and either a bank with a pad count or one pad address. Each
 * accepted note is assigned and moves the run on, or raises a conflict that must be resolved
 * before another note is taken. Finishing hands back the edited profile, cancelling restores the
 * starting one, and both end the session.
 */
#include "controller/LearnBankSession.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::prototype {
namespace {

using domain::ControllerProfile;
using Notes = std::vector<std::uint8_t>;

// Builds a profile from pairs of pad index and note list. The index runs across banks, 16 pads to
// a bank, and pads that are not named stay empty.
ControllerProfile profileWith(std::initializer_list<std::pair<std::size_t, std::vector<unsigned>>> pads) {
  ControllerProfile profile("Learn", 2);
  for (const auto& [pad, notes] : pads)
    profile.setPadNotes(pad, notes);
  return profile;
}

TEST(LearnBankSession, BankRunWalksEveryPadToComplete) {
  LearnBankSession session(profileWith({}), 7, 16);
  for (int i = 0; i < 16; ++i) {
    // Bank 7 starts at pad 7 * 16 = 112, so the run covers pads 112 to 127 and gives them notes 40
    // to 55.
    EXPECT_EQ(session.currentPad(), 112u + i);
    EXPECT_EQ(session.acceptNote(40 + i), LearnBankSession::assigned);
  }
  EXPECT_EQ(session.state(), LearnBankSession::complete);
  EXPECT_FALSE(session.currentPad());
  EXPECT_EQ(session.learnedCount(), 16u);
  EXPECT_EQ(session.profile().padNotes(127), Notes{55});
  // A complete run has no current pad and refuses even a valid note, but it can still be finished.
  EXPECT_EQ(session.acceptNote(1), LearnBankSession::notAccepting);
  EXPECT_EQ(session.finish().padNotes(112), Notes{40});
  EXPECT_EQ(session.state(), LearnBankSession::finished);
}

TEST(LearnBankSession, NotesAndConstructionChecks) {
  // A note only the current pad holds is no conflict and replaces its list.
  LearnBankSession own(profileWith({{16, {10, 20}}}), domain::PadAddress(1, 0));
  // Bank 1, slot 0 is pad 16. A session for one pad is complete after one assignment.
  EXPECT_EQ(own.acceptNote(20), LearnBankSession::assigned);
  EXPECT_EQ(own.profile().padNotes(16), Notes{20});
  EXPECT_EQ(own.state(), LearnBankSession::complete);

  LearnBankSession session(profileWith({}), 0, 4);
  // Values outside 0 to 127 are refused without moving the position, so the same pad keeps
  // waiting.
  EXPECT_EQ(session.acceptNote(128), LearnBankSession::invalidNote);
  EXPECT_EQ(session.acceptNote(-1), LearnBankSession::invalidNote);
  EXPECT_EQ(session.state(), LearnBankSession::waiting);
  EXPECT_EQ(session.position(), 0u);

  // Returns an empty string when nothing is thrown, so a missing range check fails the text
  // comparison.
  const auto message = [](auto make) {
    try {
      make();
    } catch (const std::out_of_range& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const auto p = profileWith({});
  EXPECT_EQ(message([&] { LearnBankSession(p, 8, 1); }), "Learn Bank bank index must be in [0, 7]");
  EXPECT_EQ(message([&] { LearnBankSession(p, 0, 0); }), "Learn Bank pad count must be in [1, 16]");
  EXPECT_EQ(message([&] { LearnBankSession(p, 0, 17); }), "Learn Bank pad count must be in [1, 16]");
}

TEST(LearnBankSession, ConflictChoices) {
  // Note 60 on pads 5 and 9 (two others), note 70 on pad 9 only.
  const auto start = profileWith({{5, {60, 61}}, {9, {60, 70}}});
  {
    LearnBankSession s(start, 0, 2);
    EXPECT_EQ(s.acceptNote(60), LearnBankSession::conflict);
    EXPECT_EQ(s.pendingConflict(), (LearnBankConflict{60, 0, {5, 9}}));
    // A second note does not displace the first conflict, which stays until it is resolved.
    EXPECT_EQ(s.acceptNote(61), LearnBankSession::conflictAlreadyPending);
    EXPECT_FALSE(s.resolveConflict(LearnBankSession::swap)); // two others
    // A refused choice leaves the conflict pending, so another one can still be made.
    EXPECT_FALSE(s.resolveConflict(4));
    EXPECT_EQ(s.state(), LearnBankSession::conflictPending);
    EXPECT_TRUE(s.resolveConflict(LearnBankSession::replace));
    // Replace takes only the played note from its owners: {60, 61} becomes {61} and {60, 70}
    // becomes {70}.
    EXPECT_EQ(s.profile().padNotes(0), Notes{60});
    EXPECT_EQ(s.profile().padNotes(5), Notes{61});
    EXPECT_EQ(s.profile().padNotes(9), Notes{70});
    EXPECT_EQ(s.learnedCount(), 1u);
    EXPECT_EQ(s.currentPad(), 1u);
    EXPECT_FALSE(s.pendingConflict());
  }
  {
    // Swap exchanges whole lists with the single other pad.
    auto withOwn = start;
    withOwn.setPadNotes(2, {1, 2});
    LearnBankSession s(withOwn, domain::PadAddress(0, 2));
    // Pad 9 shares note 60 with pad 5, but only owners of the played note 70 count, so there is a
    // single owner and swap is allowed.
    EXPECT_EQ(s.acceptNote(70), LearnBankSession::conflict);
    EXPECT_TRUE(s.resolveConflict(LearnBankSession::swap));
    EXPECT_EQ(s.profile().padNotes(2), (Notes{60, 70}));
    EXPECT_EQ(s.profile().padNotes(9), (Notes{1, 2}));
    EXPECT_EQ(s.learnedCount(), 1u);
    EXPECT_EQ(s.state(), LearnBankSession::complete);
  }
  {
    LearnBankSession s(start, 0, 2);
    EXPECT_EQ(s.acceptNote(70), LearnBankSession::conflict);
    EXPECT_TRUE(s.resolveConflict(LearnBankSession::allowAlias));
    // An alias leaves the owner's list alone, so note 70 ends up on both pads.
    EXPECT_EQ(s.profile().padNotes(0), Notes{70});
    EXPECT_EQ(s.profile().padNotes(9), (Notes{60, 70}));
    // Skip on the last pad completes the run and learns nothing.
    EXPECT_EQ(s.acceptNote(61), LearnBankSession::conflict);
    EXPECT_TRUE(s.resolveConflict(LearnBankSession::skip));
    EXPECT_EQ(s.profile().padNotes(1), Notes{});
    EXPECT_EQ(s.learnedCount(), 1u);
    EXPECT_EQ(s.state(), LearnBankSession::complete);
    EXPECT_FALSE(s.resolveConflict(LearnBankSession::skip));
  }
}

TEST(LearnBankSession, DoneAndCancel) {
  const auto start = profileWith({{3, {50}}});
  LearnBankSession partial(start, 0, 16);
  EXPECT_EQ(partial.acceptNote(30), LearnBankSession::assigned);
  // Finishing early keeps the pads learned so far and leaves the rest as they were.
  const auto done = partial.finish();
  EXPECT_EQ(done.padNotes(0), Notes{30});
  EXPECT_EQ(done.padNotes(1), Notes{});
  // A session can be finished once; after that a second finish throws and cancel has nothing to
  // undo.
  EXPECT_THROW(partial.finish(), std::logic_error);
  EXPECT_FALSE(partial.cancel());

  LearnBankSession cancelled(start, 0, 16);
  cancelled.acceptNote(31);
  cancelled.acceptNote(32);
  // Two notes are already assigned when the third meets pad 3, so cancel has to undo assignments
  // as well as drop the conflict.
  EXPECT_EQ(cancelled.acceptNote(50), LearnBankSession::conflict);
  try {
    cancelled.finish();
    ADD_FAILURE() << "Done with a pending conflict";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Resolve or skip the pending MIDI-note conflict before Done");
  }
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_EQ(cancelled.profile(), start);
  EXPECT_FALSE(cancelled.pendingConflict());
  EXPECT_FALSE(cancelled.cancel());
  EXPECT_EQ(cancelled.acceptNote(1), LearnBankSession::notAccepting);
  try {
    cancelled.finish();
    ADD_FAILURE() << "Done after Cancel";
  } catch (const std::logic_error& e) {
    // Both failures are logic errors, so the text is what tells an ended session from one with an
    // open conflict.
    EXPECT_STREQ(e.what(), "Learn Bank session is no longer active");
  }
}

} // namespace
} // namespace sorvane::prototype
