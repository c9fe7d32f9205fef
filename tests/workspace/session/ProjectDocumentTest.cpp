/*
 * Drives a session's project document through save, new, open, relink, collect and abandon, with
 * real files in a temporary folder. An operation is started by a call that leaves the document
 * busy; the test then pumps until it has settled and reads the outcome from the fixture's reports
 * and from a small listener that plays the window. That listener also answers the questions the
 * document asks before it starts, which is how the tests make it refuse. Most tests begin with
 * saveKit, which leaves one saved project with one sound.
 */
#include "workspace/session/ProjectDocument.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <filesystem>

namespace sorvane::test {
namespace {

using workspace_state::Change;

// What the window would answer and show, counted.
struct DocumentWindow : prototype::workspace::ProjectDocument::Listener {
  void documentChanged() override { ++titles; }
  void projectCollected(const juce::String& message, const juce::String& where) override {
    receipt = message;
    folder = where;
  }
  bool editEntryApplied() override { return entryApplied; }
  bool learnBankIdle() const override { return !learning; }
  bool interactionUnderWay() const override { return dialogOpen; }

  int titles = 0;
  juce::String receipt, folder;
  // With these values nothing stands in the way of an operation; a test flips one of them to hold
  // it back.
  bool entryApplied = true, learning = false, dialogOpen = false;
};

class ProjectDocumentTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The document keeps a pointer to this member, so TearDown clears it while both still exist.
    session->document().setListener(&window);
    startOutput();
    kick = folder.write("kick.wav", wavFloatFile(2, 48000, sine(4800, 48000.0, 110.0, 0.5f, 2)));
    project = juce::File(juce::String((folder.path() / "Set.sorvane").string()));
  }
  void TearDown() override {
    session->document().setListener(nullptr);
    SessionTest::TearDown();
  }

  prototype::workspace::ProjectDocument& document() { return session->document(); }
  // Nothing runs, and the kit is prepared for the output (a new kit is
  // prepared by the heartbeat).
  bool settled() { return !document().isBusy() && idle() && session->outputCurrent(); }

  // A kit with a sound on pad 3, saved as the project.
  void saveKit() {
    // The steps wait for each other: the save needs the loaded sound, and the file is the
    // project's own only once the save has settled. A failed assertion here leaves only this
    // helper, not the test that called it.
    ASSERT_TRUE(session->preparationFlow().request({juce::String(kick.string())}, 3, nullptr, Change::loadSounds,
                                                   "load sounds"));
    ASSERT_TRUE(pumpUntil([this] { return idle(); }));
    ASSERT_TRUE(session->state()->padHoldsSound(3)) << reports.lastError;
    document().save(project);
    EXPECT_TRUE(document().isBusy());
    ASSERT_TRUE(pumpUntil([this] { return settled(); }, 20000));
    ASSERT_EQ(reports.status, "Project saved. Keep the original sound files in place.");
    ASSERT_EQ(session->document().file(), project);
  }

  TempFolder folder;
  std::filesystem::path kick;
  juce::File project;
  DocumentWindow window;
};

// The new project in between empties the pad, so a sound on it afterwards can only come from the
// open.
TEST_F(ProjectDocumentTest, AnOpenRefreshesThePadsTheControlsAndTheTitleOnceEach) {
  saveKit();
  ASSERT_TRUE(document().startNew());
  ASSERT_TRUE(pumpUntil([this] { return settled(); }));
  ASSERT_FALSE(session->state()->padLoaded(3));

  document().open(project, {});
  ASSERT_TRUE(document().isBusy()) << reports.lastError;
  EXPECT_TRUE(document().isOpening(project));
  EXPECT_EQ(reports.status, "Opening project and checking its sound files...");
  // From here on, what the open's result brings.
  const int installs = reports.installs, controls = reports.controls, titles = window.titles;
  // The counts above were taken after the call to open, so what the start itself reported is not
  // part of the differences below.
  ASSERT_TRUE(pumpUntil([this] { return settled(); }, 20000));
  EXPECT_TRUE(session->state()->padHoldsSound(3));
  EXPECT_FALSE(document().isOpening(project));
  EXPECT_EQ(reports.status, "Project opened. Controller mapping restored; undo history starts here.");
  // The window's pad refresh carries its controls and its title: one of it
  // and nothing beside it.
  EXPECT_EQ(reports.installs - installs, 1);
  EXPECT_EQ(reports.controls - controls, 0);
  EXPECT_EQ(window.titles - titles, 0);
  EXPECT_FALSE(session->document().hasUnsavedChanges());
}

TEST_F(ProjectDocumentTest, ANewProjectLetsGoOfTheLastKitsPitchAnalyses) {
  saveKit();
  const auto& entries = session->preparedAudio().pitchCache().preparedEntries();
  // Has to hold before front is called, which needs at least one entry.
  ASSERT_FALSE(entries.empty());
  // A weak pointer does not keep the analysis alive. That it expires shows that no other owner is
  // left, which an empty cache alone would not prove.
  const std::weak_ptr<const orlith::PreparedSource> analysis = entries.front().result;
  ASSERT_TRUE(document().startNew());
  ASSERT_TRUE(pumpUntil([this] { return settled(); }));
  EXPECT_TRUE(session->preparedAudio().pitchCache().preparedEntries().empty());
  EXPECT_TRUE(analysis.expired());
}

// The sound file is renamed after the save, so the project points to a path that no longer exists.
// The failed open leaves the empty kit in place and remembers the project as the one to relink.
TEST_F(ProjectDocumentTest, AnOpenWithAMissingSoundOffersToLocateItAndARelinkFindsIt) {
  saveKit();
  ASSERT_TRUE(document().startNew());
  ASSERT_TRUE(pumpUntil([this] { return settled(); }));
  const auto moved = folder.path() / "moved.wav";
  std::filesystem::rename(kick, moved);

  document().open(project, {});
  ASSERT_TRUE(pumpUntil([this] { return settled(); }, 20000));
  EXPECT_EQ(document().relinkTarget(), project);
  EXPECT_TRUE(reports.lastError.startsWith("Could not open project: ")) << reports.lastError;
  EXPECT_TRUE(reports.lastError.endsWith("Use Locate sounds to select the missing original files and retry."))
      << reports.lastError;
  EXPECT_FALSE(session->state()->padLoaded(3));

  // The list of located files is what makes this a relink. The remembered target is cleared as
  // soon as it starts, before the result is known.
  document().open(project, {juce::File(juce::String(moved.string()))});
  EXPECT_FALSE(document().isOpening(project)) << "a relink is not a plain open of the file";
  EXPECT_EQ(document().relinkTarget(), juce::File());
  ASSERT_TRUE(pumpUntil([this] { return settled(); }, 20000));
  EXPECT_TRUE(session->state()->padHoldsSound(3));
  EXPECT_TRUE(session->document().hasUnsavedChanges()) << "located sounds read as unsaved until saved";
}

// The folder is read from the listener's receipt, and the status line has to name the same one.
TEST_F(ProjectDocumentTest, ACollectReportsTheFolderItMadeForTheReceipt) {
  saveKit();
  document().collect(juce::File(juce::String((folder.path() / "Collected").string())));
  ASSERT_TRUE(document().isBusy());
  ASSERT_TRUE(pumpUntil([this] { return settled(); }, 20000));
  EXPECT_EQ(window.receipt, "Project and samples collected. Move the whole folder.");
  EXPECT_TRUE(juce::File(window.folder).getChildFile("Project.sorvane").existsAsFile()) << window.folder;
  EXPECT_TRUE(reports.status.startsWith("Kit collected in " + window.folder)) << reports.status;
}

// Each row sets one obstacle and tries one operation, which must not start. Where the Edit entry
// is the obstacle, the document reports no error of its own.
TEST_F(ProjectDocumentTest, WhatTheWindowHoldsOpenRefusesAnOperationWithItsText) {
  struct Case {
    const char* name;
    std::function<void(DocumentWindow&)> hold;
    std::function<void(prototype::workspace::ProjectDocument&)> act;
    const char* error; // empty: the window shows its own text
  };
  const auto open = [this](prototype::workspace::ProjectDocument& d) { d.open(project, {}); };
  const auto startNew = [](prototype::workspace::ProjectDocument& d) { EXPECT_FALSE(d.startNew()); };
  const Case cases[] = {
      {"learning, open", [](DocumentWindow& w) { w.learning = true; }, open,
       "Finish or cancel Learn Bank before opening a project."},
      {"learning, new", [](DocumentWindow& w) { w.learning = true; }, startNew,
       "Finish or cancel Learn Bank before starting a new project."},
      {"a dialog open, new", [](DocumentWindow& w) { w.dialogOpen = true; }, startNew,
       "Finish the current operation before starting a new project."},
      {"an Edit entry pending, open", [](DocumentWindow& w) { w.entryApplied = false; }, open, ""},
      {"an Edit entry pending, save", [](DocumentWindow& w) { w.entryApplied = false; },
       [this](prototype::workspace::ProjectDocument& d) { d.save(project); }, ""},
  };
  for (const auto& c : cases) {
    // Puts the answers back to their defaults so that one row's obstacle does not reach the next.
    // The object stays the same, so it is still the registered listener.
    window = {};
    reports.lastError.clear();
    c.hold(window);
    c.act(document());
    EXPECT_FALSE(document().isBusy()) << c.name;
    EXPECT_EQ(reports.lastError, juce::String(c.error)) << c.name;
  }
  // The refused save in the last row must not have written the file.
  EXPECT_FALSE(project.exists());
}

TEST_F(ProjectDocumentTest, ASaveWhoseProjectTheHostReplacedLandsNowhere) {
  bool resumed = false;
  // Registered before the save, so the document holds it while the file is being written.
  document().runAfterSave([&] { resumed = true; });
  document().save(project);
  ASSERT_TRUE(document().isBusy());
  // Ends the busy state and drops the held action at once, without waiting for the writer.
  document().abandon();
  EXPECT_FALSE(document().isBusy());
  EXPECT_FALSE(document().holdsActionAfterSave());
  // The writer still finishes; its result belongs to no current project.
  ASSERT_TRUE(pumpUntil([this] { return project.exists(); }, 20000));
  // The condition is never true, so this pumps for the whole time and lets a late result arrive
  // before the checks.
  pumpUntil([] { return false; }, 300);
  // The file exists on disk, yet the document has not taken it as its own.
  EXPECT_EQ(session->document().file(), juce::File());
  EXPECT_FALSE(resumed);
}

} // namespace
} // namespace sorvane::test
