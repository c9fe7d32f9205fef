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

} // namespace
} // namespace sorvane::platform
