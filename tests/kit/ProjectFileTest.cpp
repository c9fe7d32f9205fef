/*
 * Runs project saving and loading on real files in a temporary folder. A save checks the kit and
 * the target, writes the encoded state to a temporary file beside the target, reads it back to
 * compare, and then replaces the target. The tests therefore look at two things after a failure:
 * the bytes of the old file and the names left in the folder. The last test covers the order in
 * which possible sample locations are listed.
 */
#include "kit/ProjectFile.h"
#include "kit/KitStateCodec.h"
#include "kit/SampleLocationCandidates.h"
#include "platform/AtomicFile.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvane::state {
namespace {

using Blob = std::vector<std::uint8_t>;
using test::readFile;
using test::throwsExactly;

juce::File fileAt(const std::filesystem::path& path) {
  return juce::File(juce::String(path.string()));
}

// Directory iteration has no defined order, so the names are sorted to compare them with fixed
// lists.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The seed decides only the sample id; sources made here share one identity, and differ otherwise
// by path.
domain::SampleSource sourceAt(std::uint32_t seed, const std::string& absolute,
                              std::optional<std::string> relative = std::nullopt) {
  return domain::SampleSource(test::testId<domain::SampleId>(seed), test::testIdentity(48000),
                              test::testPath(absolute, std::move(relative)), std::nullopt, {});
}

// Each source gets one layer on a pad of its own, counting from pad 0. This keeps the state within
// the rule of one layer per pad, which saving and loading enforce.
ProjectState projectWith(const std::vector<domain::SampleSource>& sources) {
  domain::Kit kit = test::testKit("Saved kit");
  std::uint32_t pad = 0;
  for (const auto& source : sources) {
    kit.addSource(source);
    kit.addLayer(pad, domain::Layer(test::testId<domain::LayerId>(pad + 1), source.id(), {}));
    ++pad;
  }
  return ProjectState{kit, std::nullopt, engine::RendererIdentity::current(), domain::PadAddress(0, 2)};
}

class ProjectFile : public test::TempFolderTest {
protected:
  // The order of these two members matters: they are initialized as declared, and the state takes
  // its path from the sample. The file also accounts for the "Samples" entry in the folder
  // listings below.
  std::filesystem::path sample = temp.write("Samples/kick.wav", std::string("RIFF sample bytes"));
  ProjectState state = projectWith({sourceAt(1, sample.string())});
};

TEST_F(ProjectFile, SavesAndLoadsAProjectAndReplacesAnOlderOne) {
  const auto target = temp / "Song.sorvane";
  // The third argument is the current project's file; an empty juce::File means there is none yet.
  writeProjectFile(fileAt(target), state, juce::File());
  const Blob first = readFile(target);
  EXPECT_EQ(first, encodeProjectState(state).value());

  const ProjectState loaded = loadProjectFile(fileAt(target));
  EXPECT_TRUE(loaded.kit.sameContent(state.kit));
  EXPECT_EQ(loaded.selectedPad, domain::PadAddress(0, 2));

  ProjectState renamed = state;
  renamed.kit.setPadName(0, "Kick");
  writeProjectFile(fileAt(target), renamed, fileAt(target));
  EXPECT_NE(readFile(target), first);
  EXPECT_EQ(loadProjectFile(fileAt(target)).kit.pads()[0].name(), "Kick");
  // The exact listing also shows that neither save left a temporary file behind.
  EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string>{"Samples", "Song.sorvane"}));
}

// A writer killed part way leaves its temporary file; the next save removes
// every such file of the project's own pattern, and only those: never a live
// writer's, never one that may have been made a moment ago, never another name.
TEST_F(ProjectFile, TheNextSaveRemovesTemporariesThatAKilledWriterLeft) {
  namespace fs = std::filesystem;
  const auto target = temp / "kit.sorvane";
  writeProjectFile(fileAt(target), state, juce::File());
  const Blob saved = readFile(target);

  // Three killed writers: whole, part written, and one killed at once.
  std::vector<std::string> killed;
  for (const std::size_t bytes : {saved.size(), saved.size() / 2, std::size_t{0}}) {
    int report[2];
    // The pipe carries the temporary file's name from the child, because the parent has no other
    // way to learn which name it chose.
    ASSERT_EQ(::pipe(report), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // The child creates the pending file itself, so its owner is the process about to die.
      // SIGKILL cannot be caught and no destructor runs, which leaves the file on disk.
      platform::PendingFile pending(target, {});
      pending.write({saved.data(), bytes});
      const std::string name = pending.path().filename().string();
      (void)!::write(report[1], name.data(), name.size());
      ::raise(SIGKILL);
    }
    ::close(report[1]);
    char name[64] = {};
    // The parent has closed its write end, so if the child dies without writing, this returns 0
    // and the check below fails instead of waiting forever.
    const auto got = ::read(report[0], name, sizeof name);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(got, 0);
    killed.emplace_back(name, static_cast<std::size_t>(got));
  }
  // Moves the modification time back, which stands in for waiting until a file is old enough to be
  // removed.
  const auto age = [&](const std::string& name, std::chrono::seconds by) {
    fs::last_write_time(temp / name, fs::last_write_time(temp / name) - by);
  };
  // A live writer's file, as old as the others, and a killed writer's file
  // from a moment ago.
  platform::PendingFile live(target, {});
  const std::string liveName = live.path().filename().string();
  // The live file is made as old as the abandoned ones, so its age cannot be what spares it.
  age(liveName, std::chrono::minutes(5));
  // The bound leaves out the last entry, the file with no bytes written, which keeps its fresh
  // time and serves as the recent one.
  for (std::size_t i = 0; i + 1 < killed.size(); ++i)
    age(killed[i], std::chrono::minutes(5));
  const std::string recent = killed.back();
  // Names of other patterns.
  const std::vector<std::string> others{"kit_temp0123456789ABCDEF.sorvane", "kit_temp0123456789abcde.sorvane",
                                        "kit_temp0123456789abcdef.txt", "song_temp0123456789abcdef.sorvane",
                                        "kit_temp0123456789abcdef0.sorvane"};
  // These are aged too, so only their names protect them. In turn they have upper-case digits, 15
  // digits instead of 16, another extension, another stem, and 17 digits.
  for (const auto& name : others) {
    temp.write(name, std::string("keep"));
    age(name, std::chrono::minutes(5));
  }
  // A link of the pattern is never followed or removed.
  fs::create_symlink(target, temp / "kit_tempfedcba9876543210.sorvane");

  ProjectState renamed = state;
  renamed.kit.setPadName(0, "Kick");
  writeProjectFile(fileAt(target), renamed, fileAt(target));
  // Of the killed writers' files only the recent one is listed; the whole and the half-written
  // ones must be gone.
  std::vector<std::string> expected{"Samples", "kit.sorvane", liveName, recent, "kit_tempfedcba9876543210.sorvane"};
  expected.insert(expected.end(), others.begin(), others.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(temp.path()), expected);

  // Once it is old enough, the next save takes the recent one too.
  age(recent, std::chrono::minutes(5));
  writeProjectFile(fileAt(target), state, fileAt(target));
  // Only the recent file leaves the list. The live writer's file stays, as its object is still in
  // scope.
  expected.erase(std::find(expected.begin(), expected.end(), recent));
  EXPECT_EQ(namesIn(temp.path()), expected);
  EXPECT_EQ(loadProjectFile(fileAt(target)).kit.pads()[0].name(), state.kit.pads()[0].name());
}

TEST_F(ProjectFile, ReadingRefusesMissingFoldersEmptyAndOversizedFiles) {
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readProjectFileBytes(fileAt(temp / "none.sorvane")); },
                                                "The project file does not exist or is not a regular file"));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readProjectFileBytes(fileAt(temp / "Samples")); },
                                                "The project file does not exist or is not a regular file"));
  const auto empty = temp.write("empty.sorvane", std::string());
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readProjectFileBytes(fileAt(empty)); },
                                                "The project file is empty or unreadable"));

  const auto maximal = temp / "max.sorvane";
  // Growing the one-byte file fills it with zeros up to the exact limit, without building that
  // content in memory.
  std::filesystem::resize_file(temp.write("max.sorvane", std::string("x")), projectStateMaxBytes);
  // The limit itself is allowed: reading succeeds, and the refusal below comes from the decoder.
  // One byte more is refused by the read.
  EXPECT_EQ(readProjectFileBytes(fileAt(maximal)).size(), projectStateMaxBytes);
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { loadProjectFile(fileAt(maximal)); },
                                        "Could not decode project state: Project state magic is not recognized"));
  std::filesystem::resize_file(maximal, projectStateMaxBytes + 1);
  EXPECT_THROW(readProjectFileBytes(fileAt(maximal)), std::length_error);
}

// A sysfs attribute states 4096 bytes and holds fewer: the read comes up short,
// as it does for a file truncated while it is read.
TEST(ProjectFileReading, AFileShorterThanItsStatedLengthIsRefused) {
  const juce::File attribute("/sys/devices/system/cpu/online");
  // Skips where the attribute is missing or its stated size is not well above its real content,
  // since the read would then not come up short.
  if (!attribute.existsAsFile() || attribute.getSize() <= 64)
    GTEST_SKIP() << "no sysfs attribute to read";
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { readProjectFileBytes(attribute); },
                                                "The project changed or could not be read completely"));
}

TEST_F(ProjectFile, OnlyCanonicalKitsWithOneLayerPerPadAreLoadedOrSaved) {
  ProjectState twoLayers = state;
  twoLayers.kit.addLayer(0, domain::Layer(test::testId<domain::LayerId>(99), test::testId<domain::SampleId>(1), {}));
  const std::string oneLayer = "This build supports one layer per pad across all eight banks";
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { writeProjectFile(fileAt(temp / "two.sorvane"), twoLayers, juce::File()); }, oneLayer));
  EXPECT_FALSE(std::filesystem::exists(temp / "two.sorvane"));
  // The encoder itself accepts two layers, so such a file can be put on disk directly to show that
  // loading applies the same rule as saving.
  const auto stored = temp.write("two.sorvane", encodeProjectState(twoLayers).value());
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { loadProjectFile(fileAt(stored)); }, oneLayer));

  ProjectState moved = state;
  // Moving the kit out leaves the state without its pads. The layout check must report this with
  // its own message, not with the kit's moved-from error.
  domain::Kit taken = std::move(moved.kit);
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { checkProjectLayout(moved); },
                                                "The project kit does not contain the canonical 128 pads"));
}

TEST_F(ProjectFile, TheTargetMayNotBeAFolderASampleOrALinkToOne) {
  std::filesystem::create_symlink(sample, temp / "link.sorvane");
  // A hard link is a second name for the same file and has no target to resolve, so comparing
  // paths cannot find it; it is refused with a message of its own.
  std::filesystem::create_hard_link(sample, temp / "hard.sorvane");
  std::filesystem::create_directory(temp / "folder.sorvane");
  const Blob sampleBytes = readFile(sample);
  const std::pair<std::filesystem::path, std::string> rows[] = {
      {sample, "A project file must not overwrite a sample source"},
      {temp / "link.sorvane", "A project file must not overwrite a sample source"},
      {temp / "hard.sorvane", "A project file must not overwrite a sample source link"},
      {temp / "folder.sorvane", "Choose a project file, not a directory"},
  };
  for (const auto& [target, message] : rows) {
    EXPECT_TRUE(
        throwsExactly<std::runtime_error>([&] { writeProjectFile(fileAt(target), state, juce::File()); }, message))
        << target;
    // Checked after each row, because a write through either link would change the sample itself.
    EXPECT_EQ(readFile(sample), sampleBytes);
  }
  EXPECT_EQ(namesIn(temp.path()),
            (std::vector<std::string>{"Samples", "folder.sorvane", "hard.sorvane", "link.sorvane"}));
}

TEST_F(ProjectFile, SamplesKnownOnlyBesideTheCurrentProjectOrInFurtherKitsAreProtected) {
  // The saved absolute path is stale; only the relative path beside the
  // current project names the real file.
  const auto current = temp / "Old" / "Song.sorvane";
  const auto beside = temp.write("Old/Drums/snare.wav", std::string("snare"));
  const ProjectState relativeOnly = projectWith({sourceAt(1, "/gone/snare.wav", "Drums/snare.wav")});
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { writeProjectFile(fileAt(beside), relativeOnly, fileAt(current)); },
                                        "A project file must not overwrite a sample source"));
  // The same state may be saved elsewhere: a sample path that no longer exists does not block a
  // save.
  EXPECT_NO_THROW(writeProjectFile(fileAt(temp / "New.sorvane"), relativeOnly, fileAt(current)));

  const std::vector<domain::SampleSource> other{sourceAt(7, (temp / "other.wav").string())};
  // The state being saved does not mention this sample; only the extra list does. The span refers
  // to the vector above, which must outlive the call.
  const std::span<const domain::SampleSource> lists[] = {other};
  temp.write("other.wav", std::string("other"));
  EXPECT_TRUE(throwsExactly<std::runtime_error>(
      [&] { writeProjectFile(fileAt(temp / "other.wav"), state, juce::File(), lists); },
      "A project file must not overwrite a sample source"));
  EXPECT_EQ(readFile(temp / "other.wav"), Blob({'o', 't', 'h', 'e', 'r'}));
}

TEST_F(ProjectFile, ASaveThatFailsPartWayKeepsThePreviousFileByteIdentical) {
  const auto target = temp / "Song.sorvane";
  ProjectState previous = state;
  // The old project differs from the state saved below by this pad name, so replacing the target
  // by mistake would change its bytes.
  previous.kit.setPadName(5, "Previous");
  writeProjectFile(fileAt(target), previous, juce::File());
  const Blob before = readFile(target);

  // Each of these objects replaces one stage of the save and leaves the others at their defaults,
  // so the failure happens at a known point.
  project_file_detail::WriteStages diskFull;
  diskFull.write = [](platform::PendingFile& file, std::span<const std::uint8_t> bytes) {
    // Half the bytes really are written first, so a partly filled temporary file exists when the
    // error is thrown.
    file.write(bytes.first(bytes.size() / 2));
    errno = ENOSPC;
    throw std::system_error(errno, std::generic_category(), "Could not write the temporary project file");
  };
  project_file_detail::WriteStages badReadBack;
  badReadBack.readBack = [](const platform::PendingFile& file) {
    auto bytes = file.readBack(projectStateMaxBytes);
    // One flipped bit keeps the length the same, so only a comparison of the contents can notice
    // it.
    bytes[bytes.size() / 2] ^= 0x40;
    return bytes;
  };
  project_file_detail::WriteStages shortReadBack;
  shortReadBack.readBack = [](const platform::PendingFile& file) {
    auto bytes = file.readBack(projectStateMaxBytes);
    // Here the remaining bytes all match, so the comparison must take the length into account.
    bytes.pop_back();
    return bytes;
  };
  project_file_detail::WriteStages renameFails;
  // By this stage the temporary file is complete and verified; it must still be removed when the
  // rename fails.
  renameFails.replace = [](platform::PendingFile&) {
    errno = EBUSY;
    throw std::system_error(errno, std::generic_category(), "Could not replace the project file");
  };
  const std::pair<const project_file_detail::WriteStages*, std::string> rows[] = {
      {&diskFull, "Could not write the temporary project file: No space left on device"},
      {&badReadBack, "The written project bytes failed verification"},
      {&shortReadBack, "The written project bytes failed verification"},
      {&renameFails, "Could not replace the project file: Device or resource busy"},
  };
  for (const auto& [stages, message] : rows) {
    try {
      project_file_detail::writeProjectFile(fileAt(target), state, fileAt(target), {}, *stages);
      ADD_FAILURE() << "no error for " << message;
    } catch (const std::exception& e) {
      // A std::system_error adds the system's text for the error code after the given message,
      // which is why two of the expected strings end in one.
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(readFile(target), before) << message;
    // The listing shows that the failed save also removed its temporary file.
    EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string>{"Samples", "Song.sorvane"})) << message;
  }
}

// A file-size limit makes the real write(2) fail part-way, as a full disk does.
TEST_F(ProjectFile, ARealShortWriteKeepsThePreviousFile) {
  const auto target = temp / "Song.sorvane";
  writeProjectFile(fileAt(target), state, juce::File());
  const Blob before = readFile(target);
  ProjectState bigger = state;
  // Names of 100 bytes on pads 1 to 127 add 12,700 bytes, so the new project cannot fit within the
  // old file's size, which is the limit set below.
  for (std::size_t i = 1; i < 128; ++i)
    bigger.kit.setPadName(i, std::string(100, 'n'));
  // The limit applies to a whole process and a lowered hard limit cannot normally be raised again,
  // so it is set in a child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The exit code carries the result: 0 for the expected error, 2 for another text, 3 for
    // another exception and 4 for no exception. Leaving through _exit skips destructors and exit
    // handlers, so the child does not tear down the folder the parent still checks.
    try {
      writeProjectFile(fileAt(target), bigger, fileAt(target));
    } catch (const std::system_error& e) {
      ::_exit(std::string(e.what()).rfind("Could not write the temporary project file", 0) == 0 ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(target), before);
  EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string>{"Samples", "Song.sorvane"}));
}

TEST_F(ProjectFile, ReplacingReportsItsText) {
  const auto from = temp.write("a_temp.sorvane", std::string("x"));
  try {
    // The destination's folder does not exist, so the rename must fail. Only the start of the
    // message is compared, as the system's text follows it.
    replaceProjectFile(fileAt(from), fileAt(temp / "missing" / "a.sorvane"));
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not replace the project file", 0), 0u) << e.what();
  }
}

TEST_F(ProjectFile, EncodableStatesPassTheCheckThatCollectAndRecoveryRunFirst) {
  EXPECT_NO_THROW(requireEncodableProjectState(state));
  ProjectState newer = state;
  // A renderer version above this build's own is refused by the check, before anything is encoded.
  newer.renderer = engine::RendererIdentity("sorvane-direct", 29);
  EXPECT_TRUE(
      throwsExactly<std::runtime_error>([&] { requireEncodableProjectState(newer); },
                                        "Could not encode project state: Project requires a newer renderer version"));
}

TEST(SampleLocationCandidates, RelativeBesideTheProjectFirstThenTheNativeAbsolutePath) {
  const juce::File project("/music/Song/Song.sorvane");
  const auto names = [](const std::vector<juce::File>& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
      out.push_back(f.getFullPathName().toStdString());
    return out;
  };
  using domain::OriginalSamplePath;
  using domain::RelativeSamplePath;
  const RelativeSamplePath beside(domain::RelativeSampleBase::projectFolder, "Samples/kick.wav");
  EXPECT_EQ(names(sampleLocationCandidates(
                OriginalSamplePath("/lib/kick.wav", domain::SamplePathSyntax::native, beside), project)),
            (std::vector<std::string>{"/music/Song/Samples/kick.wav", "/lib/kick.wav"}));
  // The relative path resolves to the same file as the absolute one, so it is listed once.
  EXPECT_EQ(names(sampleLocationCandidates(
                OriginalSamplePath("/music/Song/Samples/kick.wav", domain::SamplePathSyntax::native, beside), project)),
            (std::vector<std::string>{"/music/Song/Samples/kick.wav"}));
  // Without a project file there is no folder to resolve the relative path against, and only the
  // absolute path remains.
  EXPECT_EQ(names(sampleLocationCandidates(
                OriginalSamplePath("/lib/kick.wav", domain::SamplePathSyntax::native, beside), juce::File())),
            (std::vector<std::string>{"/lib/kick.wav"}));
  EXPECT_TRUE(
      sampleLocationCandidates(OriginalSamplePath("C:\\lib\\kick.wav", domain::SamplePathSyntax::foreign, {}), project)
          .empty());
  // A native path that is not absolute gives no candidate either, rather than being resolved
  // against some working folder.
  EXPECT_TRUE(
      sampleLocationCandidates(OriginalSamplePath("lib/kick.wav", domain::SamplePathSyntax::native, {}), project)
          .empty());
  // A relative path with the reserved base is left out even though a project is given; the foreign
  // absolute path cannot be used here, so nothing remains.
  const RelativeSamplePath reserved(domain::RelativeSampleBase::reserved, "Samples/kick.wav");
  EXPECT_TRUE(
      sampleLocationCandidates(OriginalSamplePath("C:\\x.wav", domain::SamplePathSyntax::foreign, reserved), project)
          .empty());
}

} // namespace
} // namespace sorvane::state
