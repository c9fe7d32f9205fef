/*
 * Checks the workspace as a plug-in's host runs it, with factory kits loaded into an engine that
 * the test drives under the host's callback lock. One test records a real-time render thread and
 * compares the sound of a pad with the same kit rendered by a separate engine. Another renders a
 * few blocks by hand straight after the load. Snapshots in both appearances are written as PNG
 * files and probed for brightness and for readable text. The last part needs no host: it opens the
 * workspace's file chooser and answers it both ways.
 */
#include "app/pages/WorkspacePageRegistry.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PadKeyBindings.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace sorvane::test {
namespace {

constexpr double hostRate = 44100.0;
constexpr int hostBlock = 256;

void writeSnapshot(const juce::Image& image, const juce::String& name) {
  juce::File(SORVANE_SNAPSHOT_DIR).createDirectory();
  juce::File file(juce::String(SORVANE_SNAPSHOT_DIR) + "/" + name + ".png");
  // JUCE's file stream appends to a file that exists, so a snapshot from an earlier run has to go
  // first.
  file.deleteFile();
  juce::FileOutputStream out(file);
  juce::PNGImageFormat().writeImageToStream(image, out);
}

// The parent's children first, then theirs, as the audio readout holds the host's label.
juce::Label* labelStartingWith(juce::Component& parent, const juce::String& text) {
  for (auto* child : parent.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText().startsWith(text))
      return label;
  for (auto* child : parent.getChildren())
    if (auto* found = labelStartingWith(*child, text))
      return found;
  return nullptr;
}

// The host's audio thread: blocks at the host's pace through the engine,
// under the host's callback lock, into a buffer made before it starts.
class HostLoop {
public:
  HostLoop(prototype::SamplerAudio& engine, juce::CriticalSection& lock, std::size_t frames)
      : engine(engine), lock(lock), captured(frames) {
    // Started in the constructor's body, when the buffer, the counter and the running flag that
    // run() uses are all initialised.
    thread = std::thread([this] { run(); });
  }
  ~HostLoop() {
    // Cleared before the join, which would otherwise wait until the whole buffer is full.
    running = false;
    thread.join();
  }
  // Pairs with the release store in run(): whoever reads this count also sees the samples below
  // it. The buffer never changes size, so frames below the count can be copied while later ones
  // are being written.
  std::size_t position() const { return written.load(std::memory_order_acquire); }
  // The left channel from `from` to what has been rendered.
  std::vector<float> since(std::size_t from) const {
    // `from` has to be an earlier position(), since a larger value would put the start of the
    // range behind its end.
    return {captured.begin() + static_cast<std::ptrdiff_t>(from),
            captured.begin() + static_cast<std::ptrdiff_t>(position())};
  }

private:
  void run() {
    std::array<float, hostBlock> left{}, right{};
    float* outputs[] = {left.data(), right.data()};
    auto next = std::chrono::steady_clock::now();
    // Stops at the last whole block that fits. With 120 seconds, 5,292,000 frames, that is 20,671
    // blocks, and the last 224 frames stay unused.
    while (running && written + hostBlock <= captured.size()) {
      {
        // Held for the render alone, so that the copy and the sleep do not keep the message thread
        // from the lock.
        const juce::ScopedLock scoped(lock);
        engine.renderBlock(outputs, 2, hostBlock, {});
      }
      const auto at = written.load(std::memory_order_relaxed);
      std::copy(left.begin(), left.end(), captured.begin() + static_cast<std::ptrdiff_t>(at));
      written.store(at + hostBlock, std::memory_order_release);
      // The deadline moves on from the previous deadline and not from the present time, so a late
      // wake-up is caught up instead of adding to the delay. One block is 256 / 44100 s, cut to
      // 5804 microseconds.
      next += std::chrono::microseconds(static_cast<long>(1.0e6 * hostBlock / hostRate));
      std::this_thread::sleep_until(next);
    }
  }

  prototype::SamplerAudio& engine;
  juce::CriticalSection& lock;
  std::vector<float> captured;
  std::atomic<std::size_t> written{0};
  std::atomic<bool> running{true};
  std::thread thread;
};

// The same kit rendered outside the host: its own engine at the host's rate,
// driven by direct callbacks.
std::vector<float> offlineRender(const workspace_state::State& state, std::size_t pad, std::size_t frames) {
  FakeAudioDevice device(hostRate, hostBlock);
  prototype::SamplerAudio audio;
  audio.audioDeviceAboutToStart(&device);
  std::vector<engine::PreparedSample> prepared;
  // Several pads may share one source, so each source id is prepared once, whichever pad brings it
  // first.
  for (const auto& sample : state.samples)
    if (sample && std::none_of(prepared.begin(), prepared.end(),
                               [&](const engine::PreparedSample& p) { return p.id() == sample->source.id(); }))
      prepared.emplace_back(sample->source.id(), sample->audio, static_cast<std::uint32_t>(hostRate),
                            engine::SampleConversionLimits{});
  auto snapshot =
      engine::PlaybackSnapshot::compile(state.kit, prepared, static_cast<std::uint32_t>(hostRate), state.renderer, {});
  if (!audio.installPlaybackSnapshot(snapshot))
    throw std::runtime_error("the offline engine refused the kit");
  std::array<float, hostBlock> left{}, right{};
  float* outputs[] = {left.data(), right.data()};
  audio.queuePadTrigger(pad, 1.0f, {}, 0.0, false);
  std::vector<float> out;
  // Renders whole blocks and cuts the surplus afterwards: 44,100 frames take 173 blocks, 44,288
  // frames, of which the last 188 are dropped.
  while (out.size() < frames) {
    audio.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, hostBlock, {});
    out.insert(out.end(), left.begin(), left.end());
  }
  out.resize(frames);
  return out;
}

// The index of the first sample louder than 0.0001, or the signal's size when there is none, which
// callers compare against to detect silence.
std::size_t onset(const std::vector<float>& signal) {
  for (std::size_t i = 0; i < signal.size(); ++i)
    if (std::abs(signal[i]) > 1.0e-4f)
      return i;
  return signal.size();
}

// The best normalised correlation of `b` against `a` over small lags
// around the onsets.
double alignedCorrelation(const std::vector<float>& a, const std::vector<float>& b, std::size_t length) {
  // The onsets bring the two signals roughly into line, and the lags then take up what is left, up
  // to 64 samples either way. Dividing by both energies makes the result independent of level: a
  // copy at half the volume still gives 1. It stays -1 when no lag finds sound in both signals.
  const std::size_t oa = onset(a), ob = onset(b);
  double best = -1.0;
  for (int lag = -64; lag <= 64; ++lag) {
    const auto start = static_cast<std::ptrdiff_t>(ob) + lag;
    if (start < 0)
      continue;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const auto ib = static_cast<std::size_t>(start) + i;
      // When either signal runs out, the sums end together, so all three cover the same pairs of
      // samples.
      if (oa + i >= a.size() || ib >= b.size())
        break;
      ab += double(a[oa + i]) * b[ib];
      aa += double(a[oa + i]) * a[oa + i];
      bb += double(b[ib]) * b[ib];
    }
    if (aa > 0.0 && bb > 0.0)
      best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// The plug-in's workspace in a window on its own, on an engine that the
// test's host loop drives at 44.1 kHz.
class HostedFactoryKitTest : public ::testing::Test {
protected:
  void SetUp() override {
    holdPreparations = false;
    engine.bindHostLocks(&hostMutex, &hostCallbackLock);
    engine.audioDeviceAboutToStart(&device);
    workspace = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), &engine,
                                                          prototype::workspacePageRegistry(juce::File()));
    host.attach(workspace->session());
    // These two answers replace the real window focus and keyboard, so key presses work the same
    // whatever the desktop is doing. `down` holds the keys that count as held.
    workspace->windowHasFocus = [] { return true; };
    workspace->padTriggers().keyIsDown = [this](int code) {
      return std::find(down.begin(), down.end(), code) != down.end();
    };
    workspace->setSize(1280, 800);
    workspace->addToDesktop(0);
    workspace->setVisible(true);
  }
  void TearDown() override {
    // The workspace goes while the engine and the locks still exist. The appearance is shared by
    // the whole program, so it is set back for the tests that follow.
    workspace.reset();
    ui::setAppearance(ui::Appearance::Dark);
  }
  bool pressKey(int code) {
    // Recorded as held before the press is handled, so that a look at the held keys during the
    // handling finds it. The code is folded here and in releaseKey() alike, or the release would
    // not find its entry.
    down.push_back(ui::foldPadKey(code));
    return workspace->handleKeyPress(juce::KeyPress(code), workspace.get());
  }
  void releaseKey(int code) {
    down.erase(std::remove(down.begin(), down.end(), ui::foldPadKey(code)), down.end());
    // Taking the key off the list tells the workspace nothing by itself; this call makes it look
    // again.
    workspace->updateHeldKeys();
  }

  // The locks are declared before the engine they are bound to, and so outlive both it and the
  // workspace.
  std::recursive_mutex hostMutex;
  juce::CriticalSection hostCallbackLock;
  FakeAudioDevice device{hostRate, hostBlock};
  prototype::SamplerAudio engine;
  FakeHost host;
  std::vector<int> down;
  std::unique_ptr<prototype::AppWorkspace> workspace;
};

TEST_F(HostedFactoryKitTest, AFactoryKitIsPublishedOnceAndItsFirstPadSoundsAsRenderedOffline) {
  // A local of the test, so its thread is joined at the end, or at a failed assertion, before
  // TearDown() removes the workspace.
  HostLoop loop(engine, hostCallbackLock, static_cast<std::size_t>(hostRate * 120));
  workspace->loadFactoryKit(1);
  const juce::String loaded = juce::String::fromUTF8("Boom Bap loaded. Play the pads or use 1\xe2\x80\x93"
                                                     "4, Q\xe2\x80\x93R, A\xe2\x80\x93"
                                                     "F and Z\xe2\x80\x93V.");
  ASSERT_EQ(workspace->statusText(), loaded) << workspace->lastErrorText();
  EXPECT_EQ(host.publications, 1);
  EXPECT_EQ(host.publishedKit, "Boom Bap");
  // The host's engine plays the kit at once; the workspace's own side
  // follows in the background.
  EXPECT_TRUE(engine.playbackReady());
  ASSERT_TRUE(pumpUntil([this] { return workspace->session().outputCurrent(); }, 60000));
  // Keeps pumping after the output is current, so that a second publication arriving late would
  // still be counted.
  pumpUntil([] { return false; }, 300);
  EXPECT_EQ(host.publications, 1);

  // Taken before the key press, so the recording holds the whole attack, preceded by whatever
  // silence passed until the engine got the trigger.
  const auto from = loop.position();
  ASSERT_TRUE(pressKey('1'));
  const std::size_t length = static_cast<std::size_t>(hostRate / 2);
  // Waits for one second of sound although only half a second is compared; the rest leaves room
  // for the delay before the onset and for the lags.
  ASSERT_TRUE(pumpUntil([&] { return loop.position() > from + 2 * length; }, 60000));
  releaseKey('1');
  const auto heard = loop.since(from);
  ASSERT_LT(onset(heard), heard.size()) << "pad 1 stayed silent";
  // Key 1 plays pad index 0. Both renders start from silence and play only that pad, so the
  // signals can be compared directly.
  const auto reference = offlineRender(*workspace->session().state(), 0, 2 * length);
  EXPECT_GT(alignedCorrelation(reference, heard, length), 0.999);

  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    workspace->repaint();
    const auto image = workspace->createComponentSnapshot(workspace->getLocalBounds());
    const bool dark = appearance == ui::Appearance::Dark;
    // A point near the bottom left corner, taken as plain background: darker than half brightness
    // in the dark appearance, lighter in the light one.
    const auto background = image.getPixelAt(4, image.getHeight() - 4);
    EXPECT_EQ(background.getBrightness() < 0.5f, dark);
    writeSnapshot(image, dark ? "hosted-workspace-dark" : "hosted-workspace-light");
    auto* readout = labelStartingWith(*workspace, juce::String::fromUTF8("Host audio \xc2\xb7 44.1 kHz"));
    ASSERT_NE(readout, nullptr);
    ASSERT_TRUE(readout->isShowing());
    const auto area = workspace->getLocalArea(readout, readout->getLocalBounds());
    const auto strip = image.getClippedImage(area);
    // Text: some pixels differ clearly from the strip's background.
    const auto corner = strip.getPixelAt(0, 0);
    // Each comparison adds 0 or 1, so this counts the pixels whose brightness is more than 0.15
    // away from the corner's.
    int ink = 0;
    for (int y = 0; y < strip.getHeight(); ++y)
      for (int x = 0; x < strip.getWidth(); ++x)
        ink += std::abs(strip.getPixelAt(x, y).getBrightness() - corner.getBrightness()) > 0.15f;
    EXPECT_GT(ink, 20);
    writeSnapshot(strip, dark ? "hosted-audio-readout-dark" : "hosted-audio-readout-light");
  }
}

TEST_F(HostedFactoryKitTest, DrumAndBassLoadsWithItsStatusAndTheHostPlaysItAtOnce) {
  const auto before = workspace->statusText();
  // Kept to show that a refused load leaves the very same state in place, not merely an equal kit.
  const auto kit = workspace->session().state();
  // Kits count from 0 here, so 5 is the last of the six and 6 is the first index past the end.
  workspace->loadFactoryKit(6); // beyond the catalogue: nothing at all
  EXPECT_EQ(workspace->statusText(), before);
  EXPECT_EQ(workspace->session().state(), kit);
  EXPECT_EQ(host.publications, 0);
  workspace->loadFactoryKit(5);
  EXPECT_EQ(workspace->statusText(), juce::String::fromUTF8("Drum & Bass loaded. Play the pads or use 1\xe2\x80\x93"
                                                            "4, Q\xe2\x80\x93R, A\xe2\x80\x93"
                                                            "F and Z\xe2\x80\x93V."));
  EXPECT_EQ(host.publishedKit, "Drum & Bass");
  ASSERT_TRUE(engine.playbackReady());
  engine.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  std::array<float, hostBlock> left{}, right{};
  float* outputs[] = {left.data(), right.data()};
  float peak = 0.0f;
  // Eight blocks are 2048 frames, about 46 ms. No messages are pumped between the load and this
  // loop, so the sound cannot depend on preparation that finishes later on the message thread.
  for (int block = 0; block < 8; ++block) {
    const juce::ScopedLock scoped(hostCallbackLock);
    engine.renderBlock(outputs, 2, hostBlock, {});
    for (const float s : left)
      peak = std::max(peak, std::abs(s));
  }
  EXPECT_GT(peak, 0.05f);
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// Looks at direct children only, so a box opened as a desktop window of its own is not found.
juce::FileChooserDialogBox* chooserBoxIn(juce::Component& parent) {
  for (auto* child : parent.getChildren())
    if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(child))
      return box;
  return nullptr;
}

// Searches depth first, going through one child's whole subtree before the next child. Both the
// type and the exact button text have to match.
template <typename T> T* childOf(juce::Component& parent, const juce::String& text) {
  for (auto* child : parent.getChildren()) {
    if (auto* found = dynamic_cast<T*>(child); found != nullptr && found->getButtonText() == text)
      return found;
    if (auto* deeper = childOf<T>(*child, text))
      return deeper;
  }
  return nullptr;
}

// With no desktop dialog under Xvfb, the workspace's chooser is JUCE's own
// box, opened inside the workspace and given the program's look there; an
// answer takes it out again.
TEST(WorkspaceFileChooser, JucesOwnDialogOpensInsideTheWorkspaceStyled) {
  struct Case {
    ui::Appearance appearance;
    bool accept;
  };
  for (const auto& c : std::vector<Case>{{ui::Appearance::Dark, true}, {ui::Appearance::Light, false}}) {
    const bool dark = c.appearance == ui::Appearance::Dark;
    SCOPED_TRACE(dark ? "Dark, accepted" : "Light, cancelled");
    ui::setAppearance(c.appearance);
    TempFolder temp;
    prototype::AppWorkspace workspace(false, juce::File(), juce::Image(), nullptr,
                                      prototype::workspacePageRegistry(juce::File()));
    workspace.setSize(1280, 800);
    workspace.addToDesktop(0);
    workspace.setVisible(true);
    // Counted once the workspace itself is on the desktop, so that any further window opened by
    // the chooser would raise the number.
    const auto windows = juce::Desktop::getInstance().getNumComponents();
    int answers = 0;
    auto chooser = prototype::makeFileChooser(&workspace, "Export WAVs - choose or name a folder",
                                              juce::File(temp.path().string()), "*");
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [&answers](const juce::FileChooser&) { ++answers; });
    auto* box = chooserBoxIn(workspace);
    ASSERT_NE(box, nullptr) << "the chooser opened outside the workspace";
    EXPECT_FALSE(box->isOnDesktop());
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), windows);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), box);
    EXPECT_EQ(box->getBounds().getCentre(), workspace.getLocalBounds().getCentre());
    EXPECT_TRUE(static_cast<bool>(box->getProperties()["sorvaneChooserThemeApplied"]));
    EXPECT_EQ(box->findColour(juce::ResizableWindow::backgroundColourId),
              ui::currentAppearanceColour(juce::Colour(0xff111319)));
    const auto image = workspace.createComponentSnapshot(box->getBounds());
    const auto pixel = image.getPixelAt(image.getWidth() / 2, 4);
    EXPECT_EQ(pixel.getBrightness() < 0.5f, dark);
    writeSnapshot(image, dark ? "workspace-chooser-dark" : "workspace-chooser-light");

    if (c.accept) {
      box->exitModalState(1); // what its accept button does
    } else {
      // The button sits somewhere inside the box's own layout, hence the search through all levels
      // by its text.
      auto* cancel = childOf<juce::TextButton>(*box, "Cancel");
      ASSERT_NE(cancel, nullptr);
      cancel->triggerClick();
    }
    // The answer is delivered through the message loop, so the count can still be 0 right after
    // the box is told to close.
    ASSERT_TRUE(pumpUntil([&answers] { return answers > 0; }, 30000));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(chooserBoxIn(workspace), nullptr);
  }
  ui::setAppearance(ui::Appearance::Dark);
}

} // namespace
} // namespace sorvane::test
