/*
 * Checks the two sources of cancellation, a pointer to an atomic flag and a callback, through
 * isCancelled and throwIfCancelled. An absent source, a null pointer or an empty callback, counts
 * as not cancelled. Once a source says yes, throwIfCancelled throws a std::runtime_error with
 * exactly the text it was given.
 */
#include "platform/Cancellation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sorvane::platform {
namespace {

TEST(Cancellation, ANullOrClearFlagNeverCancelsAndASetOneThrowsTheCallersMessage) {
  EXPECT_FALSE(isCancelled(nullptr));
  EXPECT_NO_THROW(throwIfCancelled(nullptr, "Never shown."));

  std::atomic<bool> flag{false};
  EXPECT_FALSE(isCancelled(&flag));
  EXPECT_NO_THROW(throwIfCancelled(&flag, "Never shown."));

  flag.store(true);
  EXPECT_TRUE(isCancelled(&flag));
  try {
    throwIfCancelled(&flag, "Sample loading cancelled.");
    FAIL() << "a set flag must throw";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Sample loading cancelled.");
  }
}

TEST(Cancellation, AnEmptyCallbackNeverCancelsAndOneThatSaysSoThrowsTheCallersMessage) {
  EXPECT_FALSE(isCancelled(CancelCallback{}));
  EXPECT_NO_THROW(throwIfCancelled(CancelCallback{}, "Never shown."));
  int asked = 0;
  bool answer = false;
  const CancelCallback callback = [&] {
    ++asked;
    return answer;
  };
  EXPECT_NO_THROW(throwIfCancelled(callback, "Never shown."));
  answer = true;
  try {
    throwIfCancelled(callback, "Portable PCM operation cancelled");
    FAIL() << "a callback that says so must throw";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Portable PCM operation cancelled");
  }
  // Two throwIfCancelled calls, two questions: the callback is asked once per check, the first
  // time answering false and the second time true.
  EXPECT_EQ(asked, 2);
}

} // namespace
} // namespace sorvane::platform
