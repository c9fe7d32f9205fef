/*
 * Checks how audio work is admitted against a memory budget worked out from the machine's total
 * and available memory. Tests that reserve or check first declare a FixedMemoryStatus, whose
 * numbers decide the limits that follow. Reservations add to a count shared by all threads, while
 * held bytes and the optional cap belong to one thread. Pitch playback draws on a separate pool
 * but must also fit the shared budget. The counts outlive a single test, so each test has to hand
 * back what it reserved.
 */
#include "decoding/memory/AudioProcessingMemory.h"

#include "tests/support/FixedMemoryStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace sorvane::engine {
namespace {

using test::GiB;
using test::MiB;
using ::testing::HasSubstr;

// Returns the message so that tests can compare the full wording. Only std::runtime_error is
// caught; another exception type escapes to GoogleTest, and an action that does not throw is
// recorded as a failure.
std::string refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no refusal";
  return {};
}

// The rows fit a reserve that is the larger of a quarter of available memory and a sixteenth of
// the total, the latter held between 512 MiB and 2 GiB. For 16 GiB total and 10 GiB available that
// is max(1, 2.5), leaving 7.5 GiB. When the reserve exceeds what is available the limit is 0
// rather than a wrapped unsigned value, and an unknown status ignores the other two numbers.
TEST(AudioProcessingMemoryLimit, FollowsTheReserveTable) {
  struct Case {
    std::uint64_t total, available;
    bool known;
    std::uint64_t limit;
  } cases[] = {
      {16 * GiB, 10 * GiB, true, 7 * GiB + GiB / 2}, // reserve max(1 GiB, 2.5 GiB)
      {4 * GiB, 3 * GiB, true, 2 * GiB + GiB / 4},   // reserve 768 MiB beats the 512 MiB floor
      {64 * GiB, 60 * GiB, true, 45 * GiB},          // quarter of 60 GiB beats the 2 GiB ceiling
      {64 * GiB, 4 * GiB, true, 2 * GiB},            // ceiling of 2 GiB beats a quarter of 4 GiB
      {8 * GiB, 20 * GiB, true, 6 * GiB},            // available above total counts as total
      {2 * GiB, 400 * MiB, true, 0},                 // reserve larger than what is free
      {0, 0, false, 256 * MiB},
      {16 * GiB, 10 * GiB, false, 256 * MiB},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AudioProcessingMemory::limitFor({c.total, c.available, c.known}), c.limit)
        << c.total << " " << c.available;
}

TEST(AudioProcessingMemoryLimit, ReservationBytesAddsHeadroomAndSaturates) {
  // A fixed 2 MiB comes on top of a part that grows with the request, 1 MiB for 128 MiB and
  // nothing for 0. Near the top of the range the sum must stick at the maximum, because a wrapped
  // result would make a huge request look tiny.
  EXPECT_EQ(AudioProcessingMemory::reservationBytes(128 * MiB), 128 * MiB + MiB + 2 * MiB);
  EXPECT_EQ(AudioProcessingMemory::reservationBytes(0), 2 * MiB);
  EXPECT_EQ(AudioProcessingMemory::reservationBytes(~std::uint64_t{0}), ~std::uint64_t{0});
  EXPECT_EQ(AudioProcessingMemory::reservationBytes(~std::uint64_t{0} - 3 * MiB), ~std::uint64_t{0});
}

// A nested reservation adds only what exceeds the thread's current holding: 60 MiB inside 100 MiB
// adds 0, and 150 MiB adds 50. Releasing gives back just that added part, so the inner ones are
// released before the outer one.
TEST(AudioProcessingMemoryReserve, NestedReservationsOnOneThreadCountOnce) {
  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  auto outer = AudioProcessingMemory::reserve(100 * MiB, "Decoding this sample");
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 100 * MiB);

  auto smaller = AudioProcessingMemory::reserve(60 * MiB, "Preparing the waveform");
  EXPECT_EQ(smaller.added, 0u);
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 100 * MiB);
  AudioProcessingMemory::release(smaller);

  auto larger = AudioProcessingMemory::reserve(150 * MiB, "Converting this sample");
  EXPECT_EQ(larger.added, 50 * MiB);
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 150 * MiB);
  EXPECT_EQ(AudioProcessingMemory::threadHeldBytes(), 150 * MiB);
  AudioProcessingMemory::release(larger);
  EXPECT_EQ(AudioProcessingMemory::threadHeldBytes(), 100 * MiB);
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 100 * MiB);

  AudioProcessingMemory::release(outer);
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
  EXPECT_EQ(AudioProcessingMemory::threadHeldBytes(), 0u);
}

TEST(AudioProcessingMemoryReserve, OtherThreadsReservationsCountAgainstThisOne) {
  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB); // limit 7.5 GiB
  AudioProcessingMemory::Scoped mine(5 * GiB, "Rendering this sound");
  std::string message;
  std::uint64_t seen = 0;
  // The 5 GiB held by the main thread leaves 2.5 GiB here, so 3 GiB is refused and 2 GiB fits,
  // making 7 GiB in total. That second reservation ends with the lambda, which is why 5 GiB
  // remains afterwards.
  std::thread other([&] {
    seen = AudioProcessingMemory::available();
    message = refusal([] { AudioProcessingMemory::reserve(3 * GiB, "Converting this sample"); });
    AudioProcessingMemory::Scoped fits(2 * GiB, "Converting this sample");
    EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 7 * GiB);
  });
  // Joining first makes it safe to read seen and message, which the other thread writes without a
  // lock.
  other.join();
  EXPECT_EQ(seen, 2 * GiB + GiB / 2);
  EXPECT_EQ(message, "Converting this sample needs about 3072 MiB of additional memory; 2560 MiB is available after "
                     "leaving memory for other apps and audio jobs. Close other apps or use a shorter section, then "
                     "try again.");
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 5 * GiB);
}

TEST(AudioProcessingMemoryReserve, RefusalRoundsNeededUpAndAvailableDownAndChangesNothing) {
  // A thread cap gives an exact half MiB to work with.
  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  auto previous = AudioProcessingMemory::limitThread(MiB / 2);
  // The request of 1.2 MiB is shown as 2 and the 0.5 MiB available as 0. Rounding in opposite
  // directions keeps the needed figure above the available one in a refusal.
  auto message = refusal([] { AudioProcessingMemory::reserve(MiB + MiB / 5, "Decoding this sample"); });
  EXPECT_EQ(message, "Decoding this sample needs about 2 MiB of additional memory; 0 MiB is available after leaving "
                     "memory for other apps and audio jobs. Close other apps or use a shorter section, then try "
                     "again.");
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
  EXPECT_EQ(AudioProcessingMemory::threadHeldBytes(), 0u);
  AudioProcessingMemory::restoreThreadLimit(previous);
}

TEST(AudioProcessingMemoryReserve, UnknownStatusFallsBackTo256MiB) {
  test::FixedMemoryStatus machine(0, 0, false);
  EXPECT_EQ(AudioProcessingMemory::available(), 256 * MiB);
  // A request equal to the limit passes; a single byte more is refused and rounds up to 257 MiB in
  // the message.
  AudioProcessingMemory::check(256 * MiB, "Preparing the waveform");
  auto message = refusal([] { AudioProcessingMemory::check(256 * MiB + 1, "Preparing the waveform"); });
  EXPECT_EQ(message, "Preparing the waveform needs about 257 MiB of additional memory; 256 MiB can be used because "
                     "available memory could not be determined. Close other apps or use a shorter section, then try "
                     "again.");
}

TEST(AudioProcessingMemoryReserve, CheckOfZeroAlwaysPasses) {
  test::FixedMemoryStatus machine(2 * GiB, 100 * MiB); // limit 0
  EXPECT_EQ(AudioProcessingMemory::available(), 0u);
  EXPECT_NO_THROW(AudioProcessingMemory::check(0, "Decoding this sample"));
  EXPECT_THROW(AudioProcessingMemory::check(1, "Decoding this sample"), std::runtime_error);
  EXPECT_THROW(AudioProcessingMemory::reserve(1, "Decoding this sample"), std::runtime_error);
}

TEST(AudioProcessingMemoryThreadCap, NarrowsOnlyTheCallingThread) {
  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  EXPECT_EQ(AudioProcessingMemory::threadLimit(), AudioProcessingMemory::noCap);
  auto previous = AudioProcessingMemory::limitThread(GiB);
  EXPECT_EQ(previous, AudioProcessingMemory::noCap);
  EXPECT_EQ(AudioProcessingMemory::available(), GiB);
  // A wider cap never widens a narrowed thread.
  auto inner = AudioProcessingMemory::limitThread(4 * GiB);
  EXPECT_EQ(AudioProcessingMemory::threadLimit(), GiB);
  // Each limitThread call returns a value to restore, and nested caps are undone innermost first.
  // Undoing this one leaves the 1 GiB cap in place, as the next check shows.
  AudioProcessingMemory::restoreThreadLimit(inner);
  EXPECT_THROW(AudioProcessingMemory::check(GiB + 1, "Rendering this sound"), std::runtime_error);

  std::uint64_t otherAvailable = 0;
  std::thread other([&] { otherAvailable = AudioProcessingMemory::available(); });
  other.join();
  EXPECT_EQ(otherAvailable, 7 * GiB + GiB / 2);

  AudioProcessingMemory::restoreThreadLimit(previous);
  EXPECT_EQ(AudioProcessingMemory::available(), 7 * GiB + GiB / 2);
}

TEST(AudioProcessingMemoryReserve, ScopedReservationReleasesWhenAnExceptionLeaves) {
  test::FixedMemoryStatus machine(16 * GiB, 10 * GiB);
  try {
    AudioProcessingMemory::Scoped held(GiB, "Rendering this sound");
    EXPECT_EQ(AudioProcessingMemory::reservedBytes(), GiB);
    throw std::runtime_error("fails midway");
  } catch (const std::runtime_error&) {
  }
  // Unwinding has already destroyed the scoped reservation by the time the handler is entered, so
  // both counts are back to zero.
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
  EXPECT_EQ(AudioProcessingMemory::threadHeldBytes(), 0u);
}

TEST(AudioAllocationFailure, ThrowsTheSharedSentence) {
  EXPECT_EQ(refusal([] { throwAudioAllocationFailure(); }),
            "The system could not allocate memory for this audio operation. Close other apps or use a shorter "
            "section, then try again.");
}

// The caps match a sixteenth of the total, kept between 512 MiB and 4 GiB: 32 GiB gives 2, 128 GiB
// would give 8 but stops at 4, and 4 GiB would give 256 MiB but is raised to 512.
TEST(PitchPlaybackMemory, PoolCapFollowsTheTotal) {
  EXPECT_EQ(PitchPlaybackMemory::poolCapFor({32 * GiB, 30 * GiB, true}), 2 * GiB);
  EXPECT_EQ(PitchPlaybackMemory::poolCapFor({128 * GiB, 100 * GiB, true}), 4 * GiB);
  EXPECT_EQ(PitchPlaybackMemory::poolCapFor({4 * GiB, 3 * GiB, true}), 512 * MiB);
  EXPECT_EQ(PitchPlaybackMemory::poolCapFor({0, 0, false}), 512 * MiB);
}

TEST(PitchPlaybackMemory, ReservesShrinksAndReleasesFromThePool) {
  test::FixedMemoryStatus machine(32 * GiB, 30 * GiB); // pool 2 GiB
  {
    PitchPlaybackMemory first;
    first.reserve(GiB + GiB / 2, "Preparing elastic audio");
    EXPECT_EQ(PitchPlaybackMemory::reservedBytes(), GiB + GiB / 2);
    // The shared budget only checks, it does not hold the pitch bytes.
    EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);

    PitchPlaybackMemory second;
    // With 1.5 GiB already taken, another 1 GiB would reach 2.5 GiB against a pool of 2. The
    // refused object ends up holding nothing.
    EXPECT_EQ(refusal([&] { second.reserve(GiB, "Preparing elastic audio"); }),
              "Preparing elastic audio would exceed the 2048 MiB shared audio processing memory limit. Use fewer "
              "pitched or stretched sources, or use a shorter section.");
    EXPECT_EQ(second.heldBytes(), 0u);

    first.shrink(2 * GiB); // never raises
    EXPECT_EQ(first.heldBytes(), GiB + GiB / 2);
    // The argument is the size to keep, not the amount to give back, so 1.5 GiB drops to 0.5 GiB.
    first.shrink(GiB / 2);
    EXPECT_EQ(PitchPlaybackMemory::reservedBytes(), GiB / 2);
    second.reserve(GiB, "Preparing elastic audio");
    EXPECT_EQ(PitchPlaybackMemory::reservedBytes(), GiB + GiB / 2);
    // Reserving again replaces what the object held.
    second.reserve(GiB / 4, "Preparing elastic audio");
    EXPECT_EQ(PitchPlaybackMemory::reservedBytes(), GiB / 2 + GiB / 4);
  }
  EXPECT_EQ(PitchPlaybackMemory::reservedBytes(), 0u);
}

TEST(PitchPlaybackMemory, MustAlsoFitTheSharedBudget) {
  test::FixedMemoryStatus machine(32 * GiB, 2 * GiB); // pool 2 GiB, shared limit 0
  PitchPlaybackMemory engine;
  // The pool has room for 1 MiB, so this refusal comes from the shared limit: the reserve on a 32
  // GiB machine is 2 GiB, which uses up everything available.
  EXPECT_THAT(refusal([&] { engine.reserve(MiB, "Preparing elastic audio"); }),
              HasSubstr("Preparing elastic audio needs about 1 MiB of additional memory; 0 MiB is available"));
  EXPECT_EQ(PitchPlaybackMemory::reservedBytes(), 0u);

  machine.set(32 * GiB, 30 * GiB);
  auto previous = AudioProcessingMemory::limitThread(GiB);
  PitchPlaybackMemory a;
  // This takes 768 MiB of the 1 GiB thread cap and leaves 256 MiB, so the next 512 MiB is refused
  // even though the pool still has 1.25 GiB free.
  a.reserve(GiB / 2 + GiB / 4, "Preparing elastic audio");
  // The thread cap less the pitch memory already live bounds the next engine.
  EXPECT_THAT(refusal([&] { engine.reserve(GiB / 2, "Preparing elastic audio"); }),
              HasSubstr("needs about 512 MiB of additional memory; 256 MiB is available"));
  AudioProcessingMemory::restoreThreadLimit(previous);
}

} // namespace
} // namespace sorvane::engine
