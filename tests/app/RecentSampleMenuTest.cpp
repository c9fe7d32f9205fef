/*
 * Drives RecentSampleMenu with files made in a temporary folder and checks its sizes, row texts,
 * keys, choices and painting. A menu hands its file check to a thread pool; the results come back
 * through a shared mailbox, where 0 means not yet checked, 1 available and 2 unavailable, and are
 * then applied to the rows. Tests that need results pump messages until the menu stops checking,
 * while those that need rows still being checked occupy the pool's only thread first. Choosing a
 * row leaves its file in the menu's optional, which the tests read and reset.
 */
#include "app/ui/RecentSampleMenu.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace sorvane::test {
namespace {

using prototype::RecentSampleMenu;

juce::File fileAt(const std::filesystem::path& path) {
  return juce::File(juce::String(path.string()));
}

// Holds the single pool thread until released, so that a menu's check waits
// behind it with every row still "Checking...".
struct BlockedPool {
  // One thread is essential: with a second one the menu's check would run beside the waiting job
  // instead of behind it.
  juce::ThreadPool pool{1};
  juce::WaitableEvent release;
  BlockedPool() {
    // The wait is bounded, so a test that never releases it still ends.
    pool.addJob([this] { release.wait(20000); });
  }
  ~BlockedPool() {
    // Signal first, or the removal would sit waiting for a job that is itself still waiting. The
    // job must be over before the members go, since release is destroyed ahead of pool.
    release.signal();
    pool.removeAllJobs(true, 20000);
  }
};

class RecentSampleMenuTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
  }
  void TearDown() override {
    // The default must let go of lookAndFeel here, because that member is destroyed only after
    // TearDown.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    GuiTest::TearDown();
  }

  std::vector<juce::File> files(int count) {
    std::vector<juce::File> list;
    for (int i = 0; i < count; ++i)
      list.push_back(fileAt(temp.write("loops/loop" + std::to_string(i) + ".wav", "RIFF")));
    return list;
  }

  static bool settled(RecentSampleMenu& menu) {
    return pumpMessagesUntil([&] { return !menu.isChecking(); });
  }

  ui::SorvaneLookAndFeel lookAndFeel;
  TempFolder temp;
  // Declared after temp and therefore destroyed before it, so no check is still running when the
  // folder object goes.
  juce::ThreadPool pool{1};
  // No test here sets this flag; cancelling by the workspace is tried with a separate flag passed
  // straight to checkAvailability.
  RecentSampleMenu::CancelFlag closing = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(RecentSampleMenuTest, SizesFollowTheRowsWithinTheLimits) {
  struct Case {
    int files, widthLimit, heightLimit, width, height;
  };
  // Height is a 30 pixel header plus 46 per row, cut to the limit: 3 files give 30 + 138 = 168,
  // while 32 would need 1502 and get 448. Width stops at 580 even when 900 is allowed, and zero
  // limits still give a 1 by 1 menu.
  const Case cases[] = {
      {32, 580, 448, 580, 448}, // capped, and the list scrolls
      {1, 580, 448, 580, 76},   {0, 580, 448, 580, 30},  {3, 900, 448, 580, 168},
      {3, 0, 0, 1, 1},          {3, 300, 100, 300, 100},
  };
  for (const auto& c : cases) {
    RecentSampleMenu menu(files(c.files), pool, c.widthLimit, c.heightLimit, closing, false);
    int width = 0, height = 0;
    menu.getIdealSize(width, height);
    EXPECT_EQ(width, c.width) << c.files << " files";
    EXPECT_EQ(height, c.height) << c.files << " files";
    menu.setSize(width, height);
    // In the 1 by 1 case height - 30 is negative, so the expected list height is held at 0.
    EXPECT_EQ(menu.list().getBounds(), juce::Rectangle<int>(0, 30, width, juce::jmax(0, height - 30)));
    if (c.files == 32) {
      EXPECT_EQ(menu.list().getViewedComponent()->getHeight(), 32 * 46);
      EXPECT_TRUE(menu.list().isVerticalScrollBarShown());
      EXPECT_FALSE(menu.list().isHorizontalScrollBarShown());
      // The scroll bar takes 10 of the 580 pixels. The last row starts at 1426 and ends at 1472,
      // exactly the content height.
      EXPECT_EQ(menu.row(31).getBounds(), juce::Rectangle<int>(0, 31 * 46, 570, 46));
    }
  }
  // The menus were destroyed without waiting for their checks, so jobs may still be queued or
  // running.
  pool.removeAllJobs(true, 20000);
}

TEST_F(RecentSampleMenuTest, OnlyRegularFilesSeenWithoutLinksAreAvailable) {
  const auto good = temp.write("good.wav", "RIFF");
  const auto deleted = temp.write("deleted.wav", "RIFF");
  std::filesystem::remove(deleted);
  std::filesystem::create_directories(temp / "folder.wav");
  std::filesystem::create_symlink(good, temp / "link.wav");
  std::filesystem::create_symlink(temp / "gone.wav", temp / "dangling.wav");
  // Opening a pipe for reading blocks until a writer appears, so a check that opened this one
  // would hang and the menu would not settle.
  ASSERT_EQ(::mkfifo((temp / "pipe.wav").c_str(), 0600), 0);

  struct Case {
    std::filesystem::path path;
    int availability;
  };
  const Case cases[] = {
      {good, RecentSampleMenu::available},
      {deleted, RecentSampleMenu::unavailable},
      {temp / "folder.wav", RecentSampleMenu::unavailable},
      {temp / "link.wav", RecentSampleMenu::unavailable}, // even to a good file
      {temp / "dangling.wav", RecentSampleMenu::unavailable},
      {temp / "pipe.wav", RecentSampleMenu::unavailable},
  };
  std::vector<juce::File> list;
  for (const auto& c : cases)
    list.push_back(fileAt(c.path));
  RecentSampleMenu menu(list, pool, 580, 448, closing, false);
  ASSERT_TRUE(settled(menu));
  for (int i = 0; i < menu.rowCount(); ++i) {
    // Rows keep the order of the list they were given, so one index serves the case, the row and
    // the file.
    const auto& c = cases[i];
    auto& row = menu.row(i);
    EXPECT_EQ(row.availability(), c.availability) << c.path;
    EXPECT_EQ(row.isEnabled(), c.availability == RecentSampleMenu::available) << c.path;
    EXPECT_EQ(row.getTitle(), list[static_cast<std::size_t>(i)].getFileName());
    const auto folder = temp.path().string();
    if (c.availability == RecentSampleMenu::available) {
      EXPECT_EQ(row.getDescription(), juce::String(folder) + ". Load sample.");
      EXPECT_EQ(row.getTooltip(), "good.wav\n" + juce::String(folder));
    } else {
      EXPECT_EQ(row.getDescription(), juce::String(folder) + ". File unavailable.");
      EXPECT_TRUE(row.getTooltip().endsWith("\nFile unavailable"));
    }
    // Choosing works only on the available row.
    menu.chooseRow(i);
    EXPECT_EQ(menu.chosenFile()->has_value(), c.availability == RecentSampleMenu::available) << c.path;
    // The choice stays until reset; without this, the good file chosen in the first round would
    // make the unavailable rows look chosen too.
    menu.chosenFile()->reset();
  }
  // Indexes just outside both ends are ignored rather than choosing a row.
  menu.chooseRow(-1);
  menu.chooseRow(menu.rowCount());
  EXPECT_FALSE(menu.chosenFile()->has_value());
}

TEST_F(RecentSampleMenuTest, ProjectRowsSayOpenProject) {
  RecentSampleMenu menu(files(1), pool, 580, 448, closing, true);
  EXPECT_EQ(menu.getTitle(), "Recent projects");
  // No messages have been pumped since the menu was built, so the row still shows the checking
  // text even if the pool is already done.
  EXPECT_EQ(menu.row(0).getDescription(), menu.row(0).folderText() + ". Checking availability.");
  EXPECT_TRUE(menu.row(0).getTooltip().endsWith("\nChecking availability"));
  ASSERT_TRUE(settled(menu));
  EXPECT_EQ(menu.row(0).getDescription(), menu.row(0).folderText() + ". Open project.");
}

TEST_F(RecentSampleMenuTest, ACheckStopsAtTheNextFileOnceCancelled) {
  const auto list = files(4);
  // Cancelled by the menu, or by the workspace closing, before file 2.
  for (const bool byClosing : {false, true}) {
    auto mailbox = std::make_shared<RecentSampleMenu::Mailbox>(list.size());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Called directly on the test's thread. The callback gets each file's index before its status
    // is written, so a flag raised at index 2 leaves files 2 and 3 at 0.
    RecentSampleMenu::checkAvailability(mailbox, list, cancel, [&](std::size_t file) {
      if (file == 2)
        (byClosing ? *cancel : mailbox->cancelled) = true;
    });
    EXPECT_THAT(mailbox->statuses, ::testing::ElementsAre(1, 1, 0, 0)) << byClosing;
  }

  // A menu that goes before its check ran leaves every status unwritten.
  BlockedPool blocked;
  std::shared_ptr<RecentSampleMenu::Mailbox> mailbox;
  {
    // The blocked pool keeps this check from starting while the menu lives. Destroying the menu
    // sets cancelled, and the shared pointer keeps the mailbox readable afterwards.
    RecentSampleMenu menu(list, blocked.pool, 580, 448, closing, false);
    mailbox = menu.mailbox();
  }
  EXPECT_TRUE(mailbox->cancelled.load());
  blocked.release.signal();
  // An empty pool means the cancelled check has also come and gone, so the statuses can no longer
  // change.
  ASSERT_TRUE(pumpMessagesUntil([&] { return blocked.pool.getNumJobs() == 0; }));
  EXPECT_THAT(mailbox->statuses, ::testing::Each(0));
}

// The menu on a window of its own, so that its rows can take the focus.
struct MenuWindow : juce::DocumentWindow {
  explicit MenuWindow(RecentSampleMenu& menu) : juce::DocumentWindow("Recent", juce::Colours::black, 0, true) {
    setContentNonOwned(&menu, false);
    setSize(580, 448);
    setVisible(true);
  }
  // The menu belongs to the test, so it is detached before the window's base class is torn down.
  ~MenuWindow() override { clearContentComponent(); }
};

TEST_F(RecentSampleMenuTest, KeysMoveBetweenAvailableRowsAndWrap) {
  std::vector<juce::File> list;
  for (const auto* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
    list.push_back(fileAt(temp / name));
  // Only b.wav and d.wav exist on disk, which makes rows 1 and 3 the only stops for the keys.
  for (const int available : {1, 3})
    temp.write(list[static_cast<std::size_t>(available)].getFileName().toStdString(), "RIFF");
  RecentSampleMenu menu(list, pool, 580, 448, closing, false);
  ASSERT_TRUE(settled(menu));
  MenuWindow window(menu);
  ASSERT_TRUE(bringToForeground(window));

  const auto focused = [&] {
    for (int i = 0; i < menu.rowCount(); ++i)
      if (menu.row(i).hasKeyboardFocus(false))
        return i;
    return -1;
  };
  struct Step {
    int key;
    int focused;
  };
  // Home skips the unavailable first row; Down on the last available row
  // wraps to the first, and Up wraps back.
  const Step steps[] = {
      {juce::KeyPress::homeKey, 1}, {juce::KeyPress::downKey, 3}, {juce::KeyPress::downKey, 1},
      {juce::KeyPress::upKey, 3},   {juce::KeyPress::endKey, 3},  {juce::KeyPress::homeKey, 1},
  };
  // No row has the focus yet, so the first Home goes to the menu itself; the focus may arrive
  // late, hence the wait.
  ASSERT_TRUE(menu.keyPressed(juce::KeyPress(juce::KeyPress::homeKey)));
  ASSERT_TRUE(pumpMessagesUntil([&] { return focused() == 1; }));
  for (const auto& step : steps) {
    // Later keys go to the focused row, as real key presses would, so this also covers the rows'
    // own key handling.
    auto* target = focused() >= 0 ? static_cast<juce::Component*>(&menu.row(focused())) : &menu;
    EXPECT_TRUE(target->keyPressed(juce::KeyPress(step.key)));
    EXPECT_EQ(focused(), step.focused) << step.key;
  }

  // With a modifier the cursor keys go to the standard handling.
  for (const auto modifier :
       {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier}) {
    const juce::KeyPress down(juce::KeyPress::downKey, modifier, 0);
    EXPECT_FALSE(menu.keyPressed(down));
    EXPECT_FALSE(menu.row(1).keyPressed(down));
    // The steps ended with Home on row 1, and the refused keys must leave the focus there.
    EXPECT_EQ(focused(), 1);
  }
  EXPECT_FALSE(menu.keyPressed(juce::KeyPress('a')));
}

TEST_F(RecentSampleMenuTest, SpaceChoosesOnlyAnAvailableRow) {
  BlockedPool blocked;
  RecentSampleMenu menu(files(2), blocked.pool, 580, 448, closing, false);
  const juce::KeyPress space(juce::KeyPress::spaceKey);
  // Still checking: the key is taken and nothing is chosen.
  EXPECT_TRUE(menu.row(0).keyPressed(space));
  // Gives a wrongly accepted choice time to show up, since choices made by key arrive through the
  // message loop.
  pumpMessages(100);
  EXPECT_FALSE(menu.chosenFile()->has_value());

  blocked.release.signal();
  ASSERT_TRUE(settled(menu));
  EXPECT_TRUE(menu.row(1).keyPressed(space));
  ASSERT_TRUE(pumpMessagesUntil([&] { return menu.chosenFile()->has_value(); }));
  // One star for the pointer to the optional, one for the file in it.
  EXPECT_EQ(**menu.chosenFile(), menu.fileList()[1]);
}

TEST_F(RecentSampleMenuTest, PaintsAvailableCheckingAndUnavailableRows) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    BlockedPool blocked;
    RecentSampleMenu menu(files(3), blocked.pool, 420, 448, closing, false);
    {
      // The mailbox is shared with the pool thread, so it is written under its lock. The blocked
      // check cannot overwrite these values: available, still checking, unavailable.
      const juce::ScopedLock hold(menu.mailbox()->lock);
      menu.mailbox()->statuses = {1, 0, 2};
    }
    menu.applyStatuses();
    ASSERT_TRUE(menu.isChecking());
    menu.setSize(420, 30 + 3 * 46);
    // On the popup menu's own background, as the menu window paints it.
    juce::Image image(juce::Image::ARGB, menu.getWidth(), menu.getHeight(), true);
    {
      juce::Graphics g(image);
      g.fillAll(lookAndFeel.findColour(juce::PopupMenu::backgroundColourId));
      g.drawImageAt(paintComponent(menu), 0, 0);
    }
    writeSnapshot(std::string("recent-sample-menu-") + appearanceName(appearance), image);

    // This pixel lies left of the text, which starts at x = 12, so it shows the bare background.
    const auto background = image.getPixelAt(2, 2);
    // True as soon as one pixel differs from the background by more than the tolerance of 24.
    const auto inked = [&](juce::Rectangle<int> area) {
      for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
          if (!near(image.getPixelAt(x, y), background, 24))
            return true;
      return false;
    };
    // Title on the left, "Checking files..." on the right of the header.
    EXPECT_TRUE(inked({12, 6, 100, 18}));
    EXPECT_TRUE(inked({300, 6, 108, 18}));
    // Badges only on the two disabled rows, at the right of their name line.
    const int badgeX = 420 - 10 - 12 - 80;
    // The rows start at y = 30, 76 and 122, and the badge area spans x = 318 to 398, clear of the
    // 10 pixel scroll bar and a 12 pixel margin.
    EXPECT_FALSE(inked({badgeX, 30 + 4, 80, 20}));
    EXPECT_TRUE(inked({badgeX, 30 + 46 + 4, 80, 20}));
    EXPECT_TRUE(inked({badgeX, 30 + 92 + 4, 80, 20}));
    // Every row draws its name and its folder.
    for (int row = 0; row < 3; ++row) {
      EXPECT_TRUE(inked({12, 30 + row * 46 + 4, 60, 20})) << row;
      EXPECT_TRUE(inked({12, 30 + row * 46 + 24, 60, 18})) << row;
    }
  }
}

} // namespace
} // namespace sorvane::test
