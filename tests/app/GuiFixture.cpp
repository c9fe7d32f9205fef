#include "tests/app/GuiFixture.h"

#include "tests/app/XvfbAtoms.h"

#include <X11/Xlib.h>

#include <filesystem>

// The libraries are built without modal loops, so tests drive JUCE's own
// dispatch step for the Linux message queue.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace sorvane::test {
namespace {

// One JUCE GUI session for the whole test program, with the typeface the
// program itself sets at start-up so text draws as glyphs, not boxes.
class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    internWindowManagerAtoms();
    juce = std::make_unique<::juce::ScopedJuceInitialiser_GUI>();
    // JUCE ignores X errors only in a standalone program. Here too, asking
    // about another test's window that just closed must not end the process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ::juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  }
  void TearDown() override { juce.reset(); }

private:
  std::unique_ptr<::juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

void writeSnapshot(const std::string& name, const juce::Image& image) {
  // The PNG writer aborts the whole test program on an empty image.
  if (!image.isValid() || image.getBounds().isEmpty()) {
    ADD_FAILURE() << "no pixels to keep as the snapshot " << name;
    return;
  }
  const std::filesystem::path folder = SORVANE_SNAPSHOT_DIR;
  std::filesystem::create_directories(folder);
  juce::File file((folder / (name + ".png")).string());
  file.deleteFile();
  juce::FileOutputStream stream(file);
  ASSERT_TRUE(stream.openedOk()) << file.getFullPathName();
  juce::PNGImageFormat png;
  ASSERT_TRUE(png.writeImageToStream(image, stream));
}

juce::Image paintComponent(juce::Component& component) {
  juce::Image image(juce::Image::ARGB, std::max(1, component.getWidth()), std::max(1, component.getHeight()), true);
  juce::Graphics g(image);
  component.paintEntireComponent(g, true);
  return image;
}

bool near(juce::Colour actual, juce::Colour expected, int tolerance) {
  auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
  return close(actual.getAlpha(), expected.getAlpha()) && close(actual.getRed(), expected.getRed()) &&
         close(actual.getGreen(), expected.getGreen()) && close(actual.getBlue(), expected.getBlue());
}

bool clearOutside(const juce::Image& image, juce::Rectangle<int> inside) {
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x)
      if (!inside.contains(x, y) && image.getPixelAt(x, y).getAlpha() != 0)
        return false;
  return true;
}

void pumpMessages(int milliseconds) {
  const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
  while (juce::Time::getMillisecondCounterHiRes() < end)
    if (!juce::dispatchNextMessageOnSystemQueue(true))
      juce::Thread::sleep(1);
}

bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMilliseconds) {
  const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
  while (!done()) {
    if (juce::Time::getMillisecondCounterHiRes() >= end)
      return false;
    if (!juce::dispatchNextMessageOnSystemQueue(true))
      juce::Thread::sleep(1);
  }
  return true;
}

bool pumpMessagesUntilQuiet(std::initializer_list<const PaintProbe*> probes, int quietMilliseconds,
                            int timeoutMilliseconds) {
  const auto total = [&] {
    int sum = 0;
    for (const auto* probe : probes)
      sum += probe->paints;
    return sum;
  };
  const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
  auto seen = total();
  auto quietSince = juce::Time::getMillisecondCounterHiRes();
  for (;;) {
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (total() != seen) {
      seen = total();
      quietSince = now;
    } else if (now - quietSince >= quietMilliseconds) {
      return true;
    }
    if (now >= end)
      return false;
    if (!juce::dispatchNextMessageOnSystemQueue(true))
      juce::Thread::sleep(1);
  }
}

bool bringToForeground(juce::Component& window, int timeoutMilliseconds) {
  window.toFront(true);
  return pumpMessagesUntil([] { return juce::Process::isForegroundProcess(); }, timeoutMilliseconds);
}

bool focusOn(juce::Component& window, juce::Component& control) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    window.toFront(true);
    control.grabKeyboardFocus();
    pumpMessages(50);
    if (control.hasKeyboardFocus(false))
      return true;
  }
  return false;
}

} // namespace sorvane::test
