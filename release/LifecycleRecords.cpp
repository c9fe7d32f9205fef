/*
 * Turns lifecycle state, tickets and process registrations into JSON text and back, refusing
 * records whose fields contradict each other. Reading runs from a size check through the JSON
 * parser and member checks to field-by-field copying, and ends in the same validation that writing
 * starts with. Nothing is kept between calls, and a parsed record owns its strings, so the input
 * text may go away afterwards. Refusals surface as std::runtime_error, with a message that depends
 * on the step that refused.
 */
#include "release/LifecycleRecords.h"

#include "release/DependencyManifest.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::update::lifecycle {

namespace json = dependencies::json;

namespace {

// The order must match the numbers of Phase: phaseName indexes this table by the enum value, and
// parseState casts the position of a matching name back to a Phase.
constexpr std::array<const char*, 6> phaseNames{"empty", "preparing", "ready", "active", "retiring", "repairing"};

bool isSlotName(std::string_view name) {
  return name == "A" || name == "B";
}

void check(bool condition) {
  if (!condition)
    failInvalidRecord();
}

bool isEmptyTicket(const Ticket& ticket) {
  return ticket.number == 0 && ticket.digest.empty() && ticket.generation == 0;
}

bool ticketValid(const Ticket& ticket) {
  return isSlotName(ticket.slot) && ticket.number != 0 && ticket.generation != 0 &&
         dependencies::isSha256Hex(ticket.digest);
}

// Despite its name, failNotInteger returns the number when the value is an unsigned decimal, so
// this throws only for a missing member or an unsuitable value.
std::uint64_t integerOf(const json::Value& object, std::string_view key) {
  return json::failNotInteger(object.member(key));
}

// The returned reference points into `storage`, which the caller must keep alive while reading
// members. Checking the size before parsing bounds the work spent on an overlong record.
const json::Value& parseRecord(std::string_view text, std::size_t limit, json::Value& storage) {
  check(!text.empty() && text.size() <= limit);
  storage = json::parse(text, 10000);
  return storage;
}

} // namespace

std::string phaseName(Phase phase) {
  const auto index = static_cast<std::uint32_t>(phase);
  check(index < phaseNames.size());
  return phaseNames[index];
}

void failInvalidRecord() {
  throw std::runtime_error("Invalid or unsupported release lifecycle record; repair required.");
}

// Only presence is tested: further members are let through, and the kind of each value is left to
// the code that reads it.
void requireMembers(const json::Value& value, std::initializer_list<std::string_view> names) {
  check(value.kind == json::Kind::object);
  for (const auto name : names)
    if (value.members.count(std::string(name)) == 0)
      throw std::runtime_error("Missing dependency manifest field: " + std::string(name));
}

Ticket emptyTicket(std::string_view slot) {
  return {std::string(slot), 0, "", 0};
}

void validateTicket(const Ticket& ticket) {
  check(ticketValid(ticket));
}

// Slot and digest are inserted without JSON escaping. That holds for a validated or empty ticket,
// whose slot is A or B and whose digest is hex or blank; serializeState and writeRegistration
// validate before calling this.
std::string serializeTicket(const Ticket& ticket) {
  return R"({"slot":")" + ticket.slot + R"(","number":)" + std::to_string(ticket.number) + R"(,"digest":")" +
         ticket.digest + R"(","generation":)" + std::to_string(ticket.generation) + "}";
}

// Checks form but not meaning, because the zeroed ticket of an empty slot must parse too. Callers
// follow up with State::validate or validateTicket.
Ticket parseTicket(const json::Value& value) {
  requireMembers(value, {"slot", "number", "digest", "generation"});
  Ticket ticket;
  ticket.slot = value.member("slot").string();
  ticket.number = integerOf(value, "number");
  ticket.digest = value.member("digest").string();
  ticket.generation = integerOf(value, "generation");
  return ticket;
}

Slot& State::slot(std::string_view name) {
  if (name == "A")
    return slots[0];
  if (name == "B")
    return slots[1];
  throw std::runtime_error("Invalid release slot.");
}

const Slot& State::slot(std::string_view name) const {
  return const_cast<State*>(this)->slot(name);
}

void State::validate() const {
  check(protocol == 1 && (current.empty() || isSlotName(current)));
  for (const char* name : {"A", "B"}) {
    const Slot& s = slot(name);
    // The ticket's own slot name must agree with its place in the array, since serializeState uses
    // that name as the JSON key.
    check(s.ticket.slot == name && static_cast<std::uint32_t>(s.phase) <= 5);
    if (s.phase == Phase::empty) {
      check(isEmptyTicket(s.ticket));
      continue;
    }
    check(ticketValid(s.ticket) && s.ticket.generation <= generation);
    if (s.phase == Phase::active) {
      check(current == name && s.ticket.number == highestActivated);
    } else {
      check(current != name);
      // A candidate must be newer than the highest activated release: with highestActivated 7,
      // ticket 7 is refused and 8 passes.
      if (s.phase == Phase::preparing || s.phase == Phase::ready)
        check(s.ticket.number > highestActivated);
    }
  }
  const Slot& a = slots[0];
  const Slot& b = slots[1];
  if (current.empty()) {
    // While no slot is current, only A may be filled, and its ticket must carry the latest
    // generation.
    check(a.phase != Phase::active && b.phase != Phase::active && highestActivated == 0 && b.phase == Phase::empty &&
          a.phase != Phase::repairing);
    if (a.phase != Phase::empty)
      check(a.ticket.generation == generation);
  } else {
    const int active = (a.phase == Phase::active) + (b.phase == Phase::active);
    check(active == 1 && highestActivated != 0);
    const Slot& c = slot(current);
    const Slot& o = slot(current == "A" ? "B" : "A");
    check(c.phase == Phase::active);
    if (o.phase == Phase::repairing) {
      // A repairing slot holds the same number and digest as the current one, under a later
      // generation.
      check(o.ticket.identity() == c.ticket.identity() && o.ticket.generation > c.ticket.generation);
    } else if (o.phase != Phase::empty) {
      if (o.ticket.identity() == c.ticket.identity()) {
        check(o.phase == Phase::retiring && std::max(o.ticket.generation, c.ticket.generation) == generation);
      } else if (o.ticket.number > c.ticket.number) {
        // With current number 5 at generation 9, a number 6 at generation 10 passes only while the
        // state's counter is 10.
        check(o.ticket.generation > c.ticket.generation && o.ticket.generation == generation);
      } else {
        // Once number 6 at generation 10 is current, number 5 at generation 9 may remain only as
        // retiring, and the counter must still be 10.
        check(o.phase == Phase::retiring && o.ticket.generation < c.ticket.generation &&
              c.ticket.generation == generation);
      }
    }
  }
  if (a.phase != Phase::empty && b.phase != Phase::empty) {
    if (a.ticket.number == b.ticket.number)
      check(a.ticket.digest == b.ticket.digest);
    check(a.ticket.generation != b.ticket.generation);
  }
}

bool State::isAdmissible(const Ticket& ticket) const {
  if (!isSlotName(ticket.slot))
    return false;
  const Slot& s = slot(ticket.slot);
  // The whole ticket is compared, so one from an earlier use of the same slot, with another
  // generation, is turned down.
  if (!(s.ticket == ticket))
    return false;
  if (s.phase == Phase::active)
    return true;
  // With highestActivated 6 and the current slot at generation 10, retiring number 5 at generation
  // 9 is admitted, while retiring number 7 at generation 11 is not. The emptiness test must come
  // before slot(current), which throws for an empty name.
  return s.phase == Phase::retiring && !current.empty() && highestActivated >= ticket.number &&
         ticket.generation < slot(current).ticket.generation;
}

std::string serializeState(const State& state) {
  // Validating first keeps a contradictory state from being written and ensures that the strings
  // joined below need no escaping.
  state.validate();
  std::string text = R"({"protocol":1,"current":")" + state.current + R"(","highestActivated":)" +
                     std::to_string(state.highestActivated) + R"(,"generation":)" + std::to_string(state.generation) +
                     R"(,"activationEnabled":)" + (state.activationEnabled ? "true" : "false") + R"(,"slots":{)";
  for (std::size_t i = 0; i < 2; ++i) {
    const Slot& s = state.slots[i];
    text += (i == 0 ? "" : ",") + std::string("\"") + s.ticket.slot + R"(":{"phase":")" + phaseName(s.phase) +
            R"(","ticket":)" + serializeTicket(s.ticket) + "}";
  }
  return text + "}}\n";
}

State parseState(std::string_view text) {
  json::Value storage;
  const json::Value& root = parseRecord(text, 4096, storage);
  requireMembers(root, {"protocol", "current", "highestActivated", "generation", "activationEnabled", "slots"});
  check(integerOf(root, "protocol") == 1);
  State state;
  state.current = root.member("current").string();
  state.highestActivated = integerOf(root, "highestActivated");
  state.generation = integerOf(root, "generation");
  const json::Value& enabled = root.member("activationEnabled");
  check(enabled.kind == json::Kind::boolean);
  state.activationEnabled = enabled.boolean;
  const json::Value& slots = root.member("slots");
  requireMembers(slots, {"A", "B"});
  check(slots.members.size() == 2);
  for (const char* name : {"A", "B"}) {
    const json::Value& entry = slots.member(name);
    requireMembers(entry, {"phase", "ticket"});
    const json::Value& phase = entry.member("phase");
    check(phase.kind == json::Kind::string);
    const auto found = std::find(phaseNames.begin(), phaseNames.end(), phase.text);
    check(found != phaseNames.end());
    Slot& s = state.slot(name);
    // The table position is the enum value: "active" is found at index 3, which is Phase::active.
    s.phase = static_cast<Phase>(found - phaseNames.begin());
    s.ticket = parseTicket(entry.member("ticket"));
  }
  // Tickets were copied unchecked above, so a ticket stored under the wrong slot key is refused
  // only here.
  state.validate();
  return state;
}

std::string writeRegistration(const Registration& registration) {
  check(registration.identity.isValid());
  validateTicket(registration.ticket);
  return R"({"protocol":1,"pid":)" + std::to_string(registration.identity.pid) + R"(,"birth":)" +
         std::to_string(registration.identity.birth) + R"(,"ticket":)" + serializeTicket(registration.ticket) + "}\n";
}

Registration parseRegistration(std::string_view text) {
  json::Value storage;
  const json::Value& root = parseRecord(text, 1024, storage);
  requireMembers(root, {"protocol", "pid", "birth", "ticket"});
  check(integerOf(root, "protocol") == 1);
  Registration registration;
  registration.identity.pid = integerOf(root, "pid");
  registration.identity.birth = integerOf(root, "birth");
  registration.ticket = parseTicket(root.member("ticket"));
  check(registration.identity.isValid());
  // Unlike a slot in a state, a registration cannot carry an empty ticket.
  validateTicket(registration.ticket);
  return registration;
}

// Both numbers are in the name so that identities sharing a pid get separate files: pid 41 gives
// "41-900.json" for birth 900 and "41-950.json" for birth 950.
std::string registrationFileName(const ProcessIdentity& identity) {
  return std::to_string(identity.pid) + "-" + std::to_string(identity.birth) + ".json";
}

} // namespace sorvane::update::lifecycle
