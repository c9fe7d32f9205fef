#pragma once

#include "kit/ControllerProfile.h"
#include "kit/PadAddress.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// A played note that other pads already hold.
struct LearnBankConflict {
  int note = 0;
  std::size_t pad = 0;
  std::vector<std::size_t> otherPads; // ascending

  friend bool operator==(const LearnBankConflict&, const LearnBankConflict&) = default;
};

// Walks pads one at a time, assigning each the next note played. Works on a
// copy so that Cancel gives back the profile as it was at the start.
class LearnBankSession {
public:
  enum State : int { waiting = 0, conflictPending = 1, complete = 2, finished = 3, cancelled = 4 };
  enum NoteResult : int { assigned = 0, conflict = 1, invalidNote = 2, conflictAlreadyPending = 3, notAccepting = 4 };
  enum Choice : int { replace = 0, swap = 1, allowAlias = 2, skip = 3 };

  LearnBankSession(const domain::ControllerProfile& profile, domain::PadAddress pad);
  LearnBankSession(const domain::ControllerProfile& profile, std::uint64_t bank, std::uint64_t padCount);

  int acceptNote(int note);
  bool resolveConflict(int choice);
  domain::ControllerProfile finish();
  bool cancel();

  std::optional<std::size_t> currentPad() const;
  std::size_t position() const { return position_; }
  std::size_t padCount() const { return padCount_; }
  std::size_t learnedCount() const { return learnedCount_; }
  const std::optional<LearnBankConflict>& pendingConflict() const { return conflict_; }
  const domain::ControllerProfile& profile() const { return working_; }
  int state() const { return state_; }

private:
  void assignToCurrent(int note);
  void advance();

  domain::ControllerProfile start_;
  domain::ControllerProfile working_;
  std::size_t bank_;
  std::size_t startSlot_;
  std::size_t padCount_;
  std::size_t position_ = 0;
  std::size_t learnedCount_ = 0;
  int state_ = waiting;
  std::optional<LearnBankConflict> conflict_;
};

} // namespace sorvane::prototype
