/*
 * Checks what relocatedSamplePath records for a sample when a project is saved: the path becomes
 * the sample's present location, and a relative reference is carried over only if it still leads
 * there from an unchanged project folder. One table of records and project files covers this.
 */
#include "workspace/RelocatedSamplePath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvane::test {
namespace {

using domain::OriginalSamplePath;
using domain::RelativeSampleBase;
using domain::RelativeSamplePath;

TEST(RelocatedSamplePath, KeepsARelativeReferenceOnlyInTheFolderItStillLeadsFrom) {
  // These paths are only compared as text and folders, so nothing has to exist on disk.
  const juce::File a("/projects/a"), b("/projects/b");
  const auto sample = a.getChildFile("sounds/kick.wav");
  const auto relative = [](RelativeSampleBase base, std::string path) {
    // The stale absolute path differs from the sample's location, so a result that merely copied
    // the record would fail.
    return OriginalSamplePath("/old/kick.wav", domain::SamplePathSyntax::native, RelativeSamplePath(base, path));
  };
  const OriginalSamplePath absolute("/old/kick.wav", domain::SamplePathSyntax::foreign, std::nullopt);
  struct Case {
    const char* what;
    OriginalSamplePath record;
    juce::File base, target;
    bool keepsRelative;
  };
  // In the first row, /projects/a plus sounds/kick.wav is the sample, so the reference stays; from
  // /projects/b the same text would name another file.
  const Case cases[] = {
      {"same folder, still leads to the file", relative(RelativeSampleBase::projectFolder, "sounds/kick.wav"),
       a.getChildFile("set.sorvane"), a.getChildFile("copy.sorvane"), true},
      {"another folder", relative(RelativeSampleBase::projectFolder, "sounds/kick.wav"), a.getChildFile("set.sorvane"),
       b.getChildFile("set.sorvane"), false},
      {"same folder, leads elsewhere", relative(RelativeSampleBase::projectFolder, "sounds/snare.wav"),
       a.getChildFile("set.sorvane"), a.getChildFile("set.sorvane"), false},
      {"the reserved base", relative(RelativeSampleBase::reserved, "sounds/kick.wav"), a.getChildFile("set.sorvane"),
       a.getChildFile("set.sorvane"), false},
      {"never opened from a file", relative(RelativeSampleBase::projectFolder, "sounds/kick.wav"), juce::File(),
       a.getChildFile("set.sorvane"), false},
      {"no relative part", absolute, a.getChildFile("set.sorvane"), a.getChildFile("set.sorvane"), false},
  };
  for (const auto& row : cases) {
    const auto path = prototype::relocatedSamplePath(row.record, sample, row.base, row.target);
    EXPECT_EQ(path.path(), "/projects/a/sounds/kick.wav") << row.what;
    // The last record starts as foreign, so this also shows the syntax being replaced.
    EXPECT_EQ(path.syntax(), domain::SamplePathSyntax::native) << row.what;
    EXPECT_EQ(path.relative().has_value(), row.keepsRelative) << row.what;
    if (row.keepsRelative) {
      EXPECT_EQ(path.relative(), row.record.relative()) << row.what;
    }
  }
}

} // namespace
} // namespace sorvane::test
