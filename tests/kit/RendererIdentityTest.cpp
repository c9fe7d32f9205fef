/*
 * Checks the rules for constructing a renderer identity, and how its algorithm ID and version are
 * compared with the renderer of this build.
 */
#include "kit/RendererIdentity.h"

#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

namespace sorvane::engine {
namespace {

using test::throwsExactly;

// Inputs break several rules at once to fix the order. The 129-byte ID also holds a NUL and comes
// with version 0, yet length is reported first; the content cases use version 0 too.
TEST(RendererIdentity, ConstructionChecksLengthThenContentThenVersion) {
  EXPECT_NO_THROW(RendererIdentity(std::string(128, 'a'), 1));
  std::string longWithNul(129, 'a');
  longWithNul[3] = '\0';
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { RendererIdentity(longWithNul, 0); },
                                               "Renderer algorithm ID exceeds the bounded string size"));
  const char* content = "Renderer algorithm ID must contain non-empty, valid UTF-8 without NUL";
  // The last string is an overlong encoding of NUL, which is not valid UTF-8.
  for (const std::string& id : {std::string(), std::string("a\0b", 3), std::string("\xc0\x80")})
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { RendererIdentity(id, 0); }, content));
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { RendererIdentity("sorvane-direct", 0); },
                                                   "Renderer compatibility version must be positive"));
}

// IDs must match exactly: a trailing space makes the algorithm unknown even at version 28.
TEST(RendererIdentity, AvailabilityAgainstThisBuild) {
  const RendererIdentity current = RendererIdentity::current();
  EXPECT_EQ(current.algorithmId(), "sorvane-direct");
  EXPECT_EQ(current.compatibilityVersion(), 28u);
  EXPECT_EQ(current.availability(), RendererAvailability::current);
  EXPECT_EQ(RendererIdentity("sorvane-direct", 27).availability(), RendererAvailability::olderVersion);
  EXPECT_EQ(RendererIdentity("sorvane-direct", 1).availability(), RendererAvailability::olderVersion);
  EXPECT_EQ(RendererIdentity("sorvane-direct", 29).availability(), RendererAvailability::newerVersion);
  EXPECT_EQ(RendererIdentity("sorvane-direct ", 28).availability(), RendererAvailability::unknownAlgorithm);
  EXPECT_EQ(RendererIdentity("other", 28).availability(), RendererAvailability::unknownAlgorithm);

  // Starts from a different ID and version, so assignment has to replace both.
  RendererIdentity copy("other", 3);
  copy = current;
  EXPECT_EQ(copy, current);
}

} // namespace
} // namespace sorvane::engine
