/*
 * Checks how one absolute path is expressed relative to another by comparing their elements as
 * text, and how containment is decided on the same terms. The paths need not exist, and letter
 * case counts.
 */
#include "release/RelativeLongPath.h"

#include <gtest/gtest.h>

using sorvane::update::unified::isInsideOrSame;
using sorvane::update::unified::relativeLongPath;

TEST(RelativeLongPath, Table) {
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  };
  // An empty result means there is no answer: one side is relative, or the base climbs above the
  // shared part. In the base, x/.. cancels out and gives ".", while a lone "." element costs no
  // step up, hence ../v1/a.
  const Case cases[] = {
      {"/store/v1/a/b", "/store/v1", "a/b"},
      {"/store/v1", "/store/v1", "."},
      {"/store/v1/", "/store/v1", "."},
      {"/store/v1", "/store/v1/", "."},
      {"/store//v1///a", "/store/v1", "a"},
      {"/store/v2", "/store/v1", "../v2"},
      {"/other", "/store/v1", "../../other"},
      {"/store", "/store/v1", ".."},
      {"/store/v1/a", "/store/./v1", "../v1/a"},
      {"/store/v1", "/store/v1/x/..", "."},
      {"/store/v1", "/store/v1/../..", ""},
      {"relative/a", "/store", ""},
      {"/store/a", "relative", ""},
      {"a/b", "a", "b"},
      {"/Store/v1", "/store/v1", "../../Store/v1"},
      {"/store/a\\b", "/store", "a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + c.base);
    EXPECT_EQ(relativeLongPath(c.path, c.base).generic_string(), c.expected);
  }
}

TEST(RelativeLongPath, Containment) {
  EXPECT_TRUE(isInsideOrSame("/store/v1", "/store/v1"));
  EXPECT_TRUE(isInsideOrSame("/store/v1/a/b", "/store/v1"));
  // Whole elements are compared, so a shared beginning of a name is not enough.
  EXPECT_FALSE(isInsideOrSame("/store/v1x", "/store/v1"));
  EXPECT_FALSE(isInsideOrSame("/store/v1/../v2", "/store/v1"));
  EXPECT_FALSE(isInsideOrSame("relative", "/store/v1"));
  // A name that merely begins with two dots is an ordinary element.
  EXPECT_TRUE(isInsideOrSame("/store/v1/..x", "/store/v1"));
}
