#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// The body of a "Recent samples" or "Recent projects" popup menu: a header
// and a scrolling list with one row per file, newest first as given. Rows
// start disabled as "Checking..." while one job on the given pool looks at
// each file without following links; regular files become choosable, the
// rest read "Unavailable". Choosing a row puts its file in the shared slot
// and closes the menu with item 1.
//
// Threads: everything here runs on the message thread except
// checkAvailability, which runs on the pool and shares only the mailbox
// (statuses under its lock, the cancelled flag atomic). The menu cancels the
// mailbox when it goes, so a running check stops at its next file.
class RecentSampleMenu : public juce::PopupMenu::CustomComponent, private juce::Timer {
public:
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;
  using ChosenFile = std::shared_ptr<std::optional<juce::File>>;

  static constexpr int rowHeight = 46;
  static constexpr int headerHeight = 30;
  static constexpr int maximumWidth = 580;
  static constexpr int scrollBarThickness = 10;
  static constexpr int timerMs = 30;

  enum Availability { checking = 0, available = 1, unavailable = 2 };

  // What the check shares with the menu; whichever ends last frees it.
  struct Mailbox {
    explicit Mailbox(std::size_t count) : statuses(count, checking) {}
    std::atomic<bool> cancelled{false};
    juce::CriticalSection lock;
    std::vector<int> statuses;
  };

  // One file of the list.
  class Row : public juce::Button {
  public:
    Row(const juce::File& file, bool projects);
    void setAvailability(int value);
    int availability() const { return status; }
    const juce::String& folderText() const { return folder; }
    bool keyPressed(const juce::KeyPress& key) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    std::function<void(int)> moveFocus;

  private:
    juce::String folder;
    int status = checking;
    bool projects = false;
  };

  RecentSampleMenu(std::vector<juce::File> files, juce::ThreadPool& pool, int widthLimit, int heightLimit,
                   CancelFlag cancel, bool projects);
  ~RecentSampleMenu() override;

  // Filled when a row is chosen; the owner reads it after result 1.
  const ChosenFile& chosenFile() const { return chosen; }
  const std::shared_ptr<Mailbox>& mailbox() const { return box; }
  bool isChecking() const { return stillChecking; }
  int rowCount() const { return static_cast<int>(rows.size()); }
  Row& row(int index) { return *rows[static_cast<std::size_t>(index)]; }
  juce::Viewport& list() { return viewport; }
  const std::vector<juce::File>& fileList() const { return files; }

  // Ignored for an invalid or disabled row.
  void chooseRow(int index);
  // -2 first, 2 last, -1 previous, 1 next enabled row, wrapping around.
  void moveFocus(int direction);
  void focusWhenShown();
  // Takes the statuses the check has stored so far (what the timer does).
  void applyStatuses();

  // The pool's job: each file in order until cancelled; `beforeFile` is a
  // test hook run before each file.
  static void checkAvailability(const std::shared_ptr<Mailbox>& mailbox, const std::vector<juce::File>& files,
                                const CancelFlag& cancel, const std::function<void(std::size_t)>& beforeFile = nullptr);
  static int availabilityOf(const juce::File& file);

  void visibilityChanged() override;
  void parentHierarchyChanged() override;
  void paint(juce::Graphics& g) override;
  bool keyPressed(const juce::KeyPress& key) override;
  void resized() override;
  void getIdealSize(int& idealWidth, int& idealHeight) override;

private:
  void timerCallback() override;

  std::vector<juce::File> files;
  bool projects = false;
  int idealWidth = 1, idealHeight = 1;
  std::shared_ptr<Mailbox> box;
  ChosenFile chosen = std::make_shared<std::optional<juce::File>>();
  juce::Component content;
  std::vector<std::unique_ptr<Row>> rows;
  juce::Viewport viewport;
  bool stillChecking = true;
};

} // namespace sorvane::prototype
