/*
 * Fixes the text form of the lifecycle records and the rules a state must satisfy. The tests start
 * from running(), a valid state with both slots in use, change one aspect and check whether
 * serializing, parsing, validate or isAdmissible still accepts it. Numbers order releases, while
 * generations order the tickets handed out for the slots, so many rules compare both between the
 * current slot and the other one.
 */
#include "release/LifecycleRecords.h"

#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>

namespace lifecycle = sorvane::update::lifecycle;
using lifecycle::Phase;
using sorvane::test::failureOf;

namespace {

const std::string invalid = "Invalid or unsupported release lifecycle record; repair required.";
const std::string d1(64, '1');
const std::string d2(64, '2');

// A active with release 12, B ready with release 13: a common running store.
lifecycle::State running() {
  lifecycle::State state;
  state.current = "A";
  state.highestActivated = 12;
  // Equals the generation of B's ticket, the newest one; no ticket may be above it.
  state.generation = 4;
  state.slot("A") = {{"A", 12, d1, 3}, Phase::active};
  state.slot("B") = {{"B", 13, d2, 4}, Phase::ready};
  return state;
}

} // namespace

TEST(LifecycleRecords, TextsAreExactAndReadBack) {
  const auto state = running();
  const std::string text = lifecycle::serializeState(state);
  EXPECT_EQ(text, R"({"protocol":1,"current":"A","highestActivated":12,"generation":4,"activationEnabled":true,)"
                  R"("slots":{"A":{"phase":"active","ticket":{"slot":"A","number":12,"digest":")" +
                      d1 + R"(","generation":3}},"B":{"phase":"ready","ticket":{"slot":"B","number":13,"digest":")" +
                      d2 + R"(","generation":4}}}})" + "\n");
  EXPECT_EQ(lifecycle::parseState(text), state);
  EXPECT_EQ(lifecycle::serializeTicket(lifecycle::emptyTicket("B")),
            R"({"slot":"B","number":0,"digest":"","generation":0})");
  // An unknown top-level member is read past.
  std::string extra = text;
  extra.insert(1, R"("later":[1],)");
  EXPECT_EQ(lifecycle::parseState(extra), state);

  const lifecycle::Registration registration{{4242, 7}, state.slot("A").ticket};
  const std::string written = lifecycle::writeRegistration(registration);
  EXPECT_EQ(written, R"({"protocol":1,"pid":4242,"birth":7,"ticket":)" +
                         lifecycle::serializeTicket(registration.ticket) + "}\n");
  EXPECT_EQ(lifecycle::parseRegistration(written).identity, registration.identity);
  EXPECT_EQ(lifecycle::registrationFileName({4242, 7}), "4242-7.json");
  EXPECT_EQ(failureOf([&] { lifecycle::writeRegistration({{0, 7}, registration.ticket}); }), invalid);
  // If these spaces were parsed, the JSON reader's own message would appear; getting this one
  // shows that the length is refused before parsing. The empty text in the next line is caught
  // early in the same way.
  EXPECT_EQ(failureOf([&] { lifecycle::parseRegistration(std::string(1025, ' ')); }), invalid);
  EXPECT_EQ(failureOf([&] { lifecycle::parseState(""); }), invalid);
  EXPECT_EQ(failureOf([&] { lifecycle::parseState("{} x"); }), "Invalid dependency manifest JSON");
  EXPECT_EQ(failureOf([&] { lifecycle::State().slot("C"); }), "Invalid release slot.");

  std::string third = text;
  // The searched text is 9 characters long, so the new slot goes in right after its brace. Unlike
  // an unknown top-level member, a third slot is refused.
  third.replace(third.find(R"("slots":{)") + 9, 0, R"("C":{},)");
  EXPECT_EQ(failureOf([&] { lifecycle::parseState(third); }), invalid);
  std::string upper = text;
  // Digests must use lower-case hexadecimal digits, so 64 capital letters are refused although the
  // length is right.
  upper.replace(upper.find(d1), 64, std::string(64, 'A'));
  EXPECT_EQ(failureOf([&] { lifecycle::parseState(upper); }), invalid);
}

TEST(LifecycleRecords, StateRules) {
  using Change = std::function<void(lifecycle::State&)>;
  const std::vector<std::pair<Change, bool>> cases = {
      {[](auto&) {}, true},
      // No current release.
      {[](auto& s) { s = lifecycle::State(); }, true},
      {[](auto& s) {
         // A first install being prepared: A takes generation 1 while nothing is current. The next
         // case does the same in slot B and is refused, so a first release starts in A.
         s = lifecycle::State();
         s.generation = 1;
         s.slot("A") = {{"A", 5, d1, 1}, Phase::preparing};
       },
       true},
      {[](auto& s) {
         s = lifecycle::State();
         s.generation = 1;
         s.slot("B") = {{"B", 5, d1, 1}, Phase::preparing};
       },
       false},
      {[](auto& s) {
         s = lifecycle::State();
         s.generation = 2;
         s.slot("A") = {{"A", 5, d1, 1}, Phase::ready};
       },
       false},
      {[](auto& s) {
         s = lifecycle::State();
         s.slot("A").ticket.generation = 1;
       },
       false},
      // Current A.
      {[](auto& s) { s.slot("B").ticket.number = 12; }, false},
      {[](auto& s) { s.slot("B").ticket.generation = 5; }, false},
      {[](auto& s) { s.slot("B").ticket.slot = "A"; }, false},
      {[](auto& s) { s.highestActivated = 11; }, false},
      {[](auto& s) { s.current = "B"; }, false},
      {[](auto& s) {
         s.slot("B") = {lifecycle::emptyTicket("B"), Phase::empty};
       },
       true},
      {[](auto& s) {
         s.slot("B") = {lifecycle::emptyTicket("B"), Phase::empty};
         // 3 equals the generation of A's ticket, the lowest this counter may be here. It may stay
         // above the newest ticket, as the 4 in the case before does, but not fall below it.
         s.generation = 3;
       },
       true},
      // The previous release retiring: activated earlier, older generation.
      {[](auto& s) {
         s.current = "B";
         s.highestActivated = 13;
         s.slot("B").phase = Phase::active;
         s.slot("A").phase = Phase::retiring;
       },
       true},
      // A retiring number above the current one needs a newer generation.
      {[](auto& s) {
         s.slot("B").phase = Phase::retiring;
         // B's number 13 is above A's 12, but its generation 2 is older than A's 3.
         s.slot("B").ticket.generation = 2;
         s.generation = 3;
       },
       false},
      {[](auto& s) {
         // A repair repeats the current release: number 12 and digest as in A, with generation 4
         // above A's 3. The next case drops to generation 2 and is refused.
         s.slot("B") = {{"B", 12, d1, 4}, Phase::repairing};
       },
       true},
      {[](auto& s) {
         s.slot("B") = {{"B", 12, d1, 2}, Phase::repairing};
       },
       false},
      {[](auto& s) {
         // The number 12 with another digest would be two different releases under one number. The
         // last retiring case differs from this one only in having A's digest, and is accepted.
         s.slot("B") = {{"B", 12, d2, 4}, Phase::retiring};
       },
       false},
      {[](auto& s) {
         // The same release as the current one may be repairing or retiring, but not ready.
         s.slot("B") = {{"B", 12, d1, 4}, Phase::ready};
       },
       false},
      {[](auto& s) {
         s.slot("B") = {{"B", 12, d1, 4}, Phase::retiring};
       },
       true},
      {[](auto& s) { s.slot("B").ticket.digest = "ab"; }, false},
      {[](auto& s) { s.protocol = 2; }, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto state = running();
    cases[i].first(state);
    // failureOf gives an empty string when nothing was thrown, so accepted and refused cases share
    // one comparison.
    EXPECT_EQ(failureOf([&] { state.validate(); }), cases[i].second ? "" : invalid) << "case " << i;
  }
}

TEST(LifecycleRecords, AdmissibleTickets) {
  auto state = running();
  EXPECT_TRUE(state.isAdmissible(state.slot("A").ticket));
  EXPECT_FALSE(state.isAdmissible(state.slot("B").ticket));
  auto other = state.slot("A").ticket;
  // Slot, number and digest still match; the older generation alone rules the ticket out.
  other.generation = 2;
  EXPECT_FALSE(state.isAdmissible(other));
  // After B is activated, A retires and stays admissible for its processes.
  state.current = "B";
  state.highestActivated = 13;
  state.slot("B").phase = Phase::active;
  state.slot("A").phase = Phase::retiring;
  EXPECT_TRUE(state.isAdmissible(state.slot("A").ticket));
  // A candidate withdrawn before it was ever activated is not.
  auto withdrawn = running();
  // B's number 13 is above highestActivated, still 12, which tells it from the retiring A above,
  // whose 12 is not above 13.
  withdrawn.slot("B").phase = Phase::retiring;
  EXPECT_FALSE(withdrawn.isAdmissible(withdrawn.slot("B").ticket));
}
