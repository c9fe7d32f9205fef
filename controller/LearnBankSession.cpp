/*
 * Walks a learn session through its pads, turning each played note into an assignment on a working
 * copy of the profile. acceptNote either assigns and steps on, or parks the note as a conflict
 * that resolveConflict has to settle before another note is taken. finish hands out the working
 * copy and cancel puts the starting copy back; after either, notes are refused.
 */
#include "controller/LearnBankSession.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype {

namespace {

std::size_t checkedBank(std::uint64_t bank) {
  if (bank >= domain::PadAddress::bankCount)
    throw std::out_of_range("Learn Bank bank index must be in [0, 7]");
  return static_cast<std::size_t>(bank);
}

std::size_t checkedPadCount(std::uint64_t count) {
  if (count == 0 || count > domain::PadAddress::slotsPerBank)
    throw std::out_of_range("Learn Bank pad count must be in [1, 16]");
  return static_cast<std::size_t>(count);
}

} // namespace

LearnBankSession::LearnBankSession(const domain::ControllerProfile& profile, domain::PadAddress pad)
    : start_(profile), working_(profile), bank_(checkedBank(pad.bank())), startSlot_(pad.slot()), padCount_(1) {}

// Starting at slot 0 with at most 16 pads keeps the walk inside one bank.
LearnBankSession::LearnBankSession(const domain::ControllerProfile& profile, std::uint64_t bank, std::uint64_t padCount)
    : start_(profile), working_(profile), bank_(checkedBank(bank)), startSlot_(0),
      padCount_(checkedPadCount(padCount)) {}

std::optional<std::size_t> LearnBankSession::currentPad() const {
  if (state_ != waiting && state_ != conflictPending)
    return std::nullopt;
  // Bank 2, slot 5 at position 0 gives 2 * 16 + 5 + 0 = 37.
  return bank_ * domain::PadAddress::slotsPerBank + startSlot_ + position_;
}

// Dereferences currentPad(), so it has to run while the state is waiting or conflictPending,
// before advance() can complete the session.
void LearnBankSession::assignToCurrent(int note) {
  working_.setPadNotes(*currentPad(), {static_cast<unsigned>(note)});
}

void LearnBankSession::advance() {
  ++position_;
  state_ = position_ >= padCount_ ? complete : waiting;
}

int LearnBankSession::acceptNote(int note) {
  if (state_ == conflictPending)
    return conflictAlreadyPending;
  if (state_ != waiting)
    return notAccepting;
  if (note < 0 || note > 127)
    return invalidNote;
  const std::size_t pad = *currentPad();
  // A note the current pad already holds is no conflict, so that pad is taken out before the test.
  auto others = working_.padsForNote(static_cast<unsigned>(note));
  others.erase(std::remove(others.begin(), others.end(), pad), others.end());
  if (others.empty()) {
    assignToCurrent(note);
    ++learnedCount_;
    advance();
    return assigned;
  }
  conflict_ = LearnBankConflict{note, pad, std::move(others)};
  state_ = conflictPending;
  return conflict;
}

bool LearnBankSession::resolveConflict(int choice) {
  if (state_ != conflictPending || !conflict_)
    return false;
  if (choice < replace || choice > skip)
    return false;
  // A swap has a single partner, front(); refusing leaves the conflict pending, so another choice
  // can follow.
  if (choice == swap && conflict_->otherPads.size() != 1)
    return false;
  // c refers into conflict_, so the reset has to wait until the switch is done.
  const auto& c = *conflict_;
  switch (choice) {
  case replace:
    for (std::size_t other : c.otherPads)
      working_.removePadNote(other, static_cast<unsigned>(c.note));
    assignToCurrent(c.note);
    ++learnedCount_;
    break;
  case swap:
    working_.swapPadNotes(c.pad, c.otherPads.front());
    ++learnedCount_;
    break;
  case allowAlias:
    assignToCurrent(c.note);
    ++learnedCount_;
    break;
  // skip leaves the notes and learnedCount_ alone, yet the position still moves on below.
  default:
    break;
  }
  conflict_.reset();
  state_ = waiting;
  advance();
  return true;
}

domain::ControllerProfile LearnBankSession::finish() {
  if (state_ == conflictPending)
    throw std::logic_error("Resolve or skip the pending MIDI-note conflict before Done");
  // Finishing while still waiting is allowed, so a session can end before its last pad.
  if (state_ != waiting && state_ != complete)
    throw std::logic_error("Learn Bank session is no longer active");
  state_ = finished;
  return working_;
}

bool LearnBankSession::cancel() {
  if (state_ == finished || state_ == cancelled)
    return false;
  working_ = start_;
  conflict_.reset();
  state_ = cancelled;
  return true;
}

} // namespace sorvane::prototype
