#pragma once

#include "release/Json.h"
#include "release/ProcessIdentity.h"
#include "release/ReleaseManifest.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sorvane::update::lifecycle {

enum class Phase : std::uint32_t { empty = 0, preparing = 1, ready = 2, active = 3, retiring = 4, repairing = 5 };

// "empty", "preparing", "ready", "active", "retiring" or "repairing".
std::string phaseName(Phase phase);

// One prepared release in one slot.
struct Ticket {
  std::string slot;
  std::uint64_t number = 0;
  std::string digest;
  std::uint64_t generation = 0;

  ReleaseIdentity identity() const { return {number, digest}; }
  friend bool operator==(const Ticket&, const Ticket&) = default;
};

struct Slot {
  Ticket ticket;
  Phase phase = Phase::empty;

  friend bool operator==(const Slot&, const Slot&) = default;
};

// What the store's "state.json" records: the current slot, the replay floor,
// the transaction counter, whether candidates may be activated, and the two
// slots A and B.
struct State {
  std::uint32_t protocol = 1;
  std::string current;
  std::uint64_t highestActivated = 0;
  std::uint64_t generation = 0;
  bool activationEnabled = true;
  std::array<Slot, 2> slots{Slot{{"A", 0, "", 0}, Phase::empty}, Slot{{"B", 0, "", 0}, Phase::empty}};

  // Slot A or B; any other name throws "Invalid release slot.".
  Slot& slot(std::string_view name);
  const Slot& slot(std::string_view name) const;

  // The cross-field rules every state read or written obeys.
  void validate() const;
  // Whether a process may run this ticket: it is active, or a retiring
  // release that was activated before the current one.
  bool isAdmissible(const Ticket& ticket) const;

  friend bool operator==(const State&, const State&) = default;
};

struct Registration {
  ProcessIdentity identity;
  Ticket ticket;
};

// Throws "Invalid or unsupported release lifecycle record; repair required.".
[[noreturn]] void failInvalidRecord();
void requireMembers(const dependencies::json::Value& value, std::initializer_list<std::string_view> names);

Ticket emptyTicket(std::string_view slot);
void validateTicket(const Ticket& ticket);
std::string serializeTicket(const Ticket& ticket);
Ticket parseTicket(const dependencies::json::Value& value);

std::string serializeState(const State& state);
State parseState(std::string_view text);

std::string writeRegistration(const Registration& registration);
Registration parseRegistration(std::string_view text);
// "<pid>-<birth>.json"
std::string registrationFileName(const ProcessIdentity& identity);

} // namespace sorvane::update::lifecycle
