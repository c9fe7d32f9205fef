// The plug-in as a host sees it: the bundle installed into the test home's
// ~/.vst3 and loaded by JUCE's own VST3 hosting, directly and through the
// plug-in loader of a test release whose VST3 component is the bundle.

#include "decoding/SampleImport.h"
#include "kit/JuceFilePath.h"
#include "plugin/state/HostStateBlob.h"
#include "tests/app/GuiFixture.h"
#include "tests/plugin/host/StandaloneReference.h"
#include "tests/release/ProductionStoreTest.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/WavAiffBuilder.h"

#include <dlfcn.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace fs = std::filesystem;

namespace sorvane::test {
namespace {

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int blocks = 8;

// The plug-in's output for note-on 36 at the start of `blocks` blocks.
std::vector<std::vector<float>> playNote(juce::AudioPluginInstance& plugin, double sampleRate) {
  plugin.setPlayConfigDetails(0, 2, sampleRate, block);
  plugin.prepareToPlay(sampleRate, block);
  std::vector<std::vector<float>> out(2);
  for (int b = 0; b < blocks; ++b) {
    juce::AudioBuffer<float> buffer(2, block);
    buffer.clear();
    juce::MidiBuffer midi;
    if (b == 0)
      midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(127)), 0);
    plugin.processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
      out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(), buffer.getReadPointer(c),
                                              buffer.getReadPointer(c) + block);
  }
  plugin.releaseResources();
  return out;
}

// The host's tempo; 0 gives none.
class TempoPlayHead : public juce::AudioPlayHead {
public:
  std::atomic<double> bpm{0.0};
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    if (const double b = bpm.load(); b > 0.0)
      info.setBpm(b);
    return info;
  }
};

constexpr int burstFrames = 480;

// The plug-in's state of a kit whose pad 0 plays a 10 ms burst through a
// quarter-note delay synced to the tempo, 120 BPM of its own, following the
// host.
std::vector<std::uint8_t> syncedDelayState(const fs::path& wav) {
  auto sample = prototype::importSampleSource(domain::fileOf(wav), 1ull << 30, 1ull << 30, {}, {},
                                              prototype::SampleLoadPurpose::Commit);
  domain::SampleEditSettings edit;
  edit.effects.delaySync = true;
  edit.effects.delayDivision = 2;
  edit.effects.delayPercent = 50;
  edit.effects.delayFeedbackPercent = 0;
  domain::Kit kit = testKit();
  kit.importLayer(0, domain::Layer(testId<domain::LayerId>(1), sample.source.id(), edit), sample.source);
  kit.setPlaybackTempo({120.0, true});
  auto encoded = plugin::encodeHostState(
      {state::ProjectState{kit, std::nullopt, engine::RendererIdentity::current(), {0, 0}}, 1.0f, false});
  EXPECT_TRUE(encoded.ok) << encoded.error;
  return encoded.bytes;
}

fs::path writeBurst(const TempFolder& temp) {
  return temp.write("Sounds/burst.wav", wavFile(1, 48000, 16, std::vector<std::int32_t>(burstFrames, 16000)));
}

// A host's saved state holds the plug-in's own bytes between a prefix and a
// suffix of the wrapper's in the component's state.
class HostStateWrapping {
public:
  explicit HostStateWrapping(const juce::MemoryBlock& hostState) {
    xml_ = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    EXPECT_NE(xml_, nullptr);
    const auto component = componentOf(*xml_);
    const auto* bytes = static_cast<const std::uint8_t*>(component.getData());
    const std::size_t at = find(component, "SRVNHOST");
    EXPECT_LT(at, component.getSize()) << "the plug-in's state is in the component's";
    const std::size_t length =
        plugin::hostStateHeaderBytes +
        (bytes[at + 16] | bytes[at + 17] << 8 | bytes[at + 18] << 16 | static_cast<std::size_t>(bytes[at + 19]) << 24);
    prefix_ = at;
    suffix_ = component.getSize() - at - length;
  }

  // A host state giving the plug-in these bytes.
  juce::MemoryBlock around(const std::vector<std::uint8_t>& inner) const {
    const auto component = componentOf(*xml_);
    juce::MemoryBlock wrapped(component.getData(), prefix_);
    wrapped.append(inner.data(), inner.size());
    wrapped.append(static_cast<const char*>(component.getData()) + component.getSize() - suffix_, suffix_);
    juce::XmlElement xml(*xml_);
    xml.getChildByName("IComponent")->deleteAllTextElements();
    xml.getChildByName("IComponent")->addTextElement(wrapped.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(xml, out);
    return out;
  }
  // The plug-in's bytes in a host state.
  std::vector<std::uint8_t> inner(const juce::MemoryBlock& hostState) const {
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    const auto component = componentOf(*xml);
    const auto* bytes = static_cast<const std::uint8_t*>(component.getData());
    if (component.getSize() < prefix_ + suffix_)
      return {};
    return {bytes + prefix_, bytes + component.getSize() - suffix_};
  }

private:
  static juce::MemoryBlock componentOf(const juce::XmlElement& xml) {
    juce::MemoryBlock out;
    if (const auto* child = xml.getChildByName("IComponent"))
      out.fromBase64Encoding(child->getAllSubText());
    return out;
  }
  static std::size_t find(const juce::MemoryBlock& block, const char* magic) {
    const std::string_view haystack(static_cast<const char*>(block.getData()), block.getSize());
    const auto at = haystack.find(magic);
    return at == std::string_view::npos ? block.getSize() : at;
  }

  std::unique_ptr<juce::XmlElement> xml_;
  std::size_t prefix_ = 0, suffix_ = 0;
};

// Note-on 36 at frame 0, then `frames` of output of the left channel.
std::vector<float> hitAndListen(juce::AudioPluginInstance& plugin, int frames) {
  std::vector<float> out;
  for (int at = 0; at < frames; at += block) {
    juce::AudioBuffer<float> buffer(2, block);
    buffer.clear();
    juce::MidiBuffer midi;
    if (at == 0)
      midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(127)), 0);
    plugin.processBlock(buffer, midi);
    out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
  }
  return out;
}

// Where the delayed copy of the burst starts.
int echoOnset(const std::vector<float>& out) {
  bool quiet = false;
  for (std::size_t i = burstFrames; i < out.size(); ++i) {
    if (std::fabs(out[i]) < 1e-4f)
      quiet = true;
    else if (quiet)
      return static_cast<int>(i);
  }
  return -1;
}

void startPlaying(juce::AudioPluginInstance& plugin) {
  plugin.setPlayConfigDetails(0, 2, rate, block);
  plugin.prepareToPlay(rate, block);
}

class Vst3Host : public ProductionStoreTest {
protected:
  Vst3Host() {
    const auto userFolder = fs::path(std::getenv("HOME")) / ".vst3";
    fs::create_directories(userFolder);
    fs::remove_all(userFolder / "Sorvane Private.vst3");
    fs::remove_all(userFolder / "Sorvane.vst3");
  }

  // Installs a bundle into ~/.vst3 and returns what a scan of the user's
  // folder finds.
  juce::OwnedArray<juce::PluginDescription> install(const fs::path& bundle) {
    const auto target = fs::path(std::getenv("HOME")) / ".vst3" / bundle.filename();
    fs::copy(bundle, target, fs::copy_options::recursive);
    juce::OwnedArray<juce::PluginDescription> found;
    const juce::FileSearchPath searched(juce::String((fs::path(std::getenv("HOME")) / ".vst3").string()));
    for (const auto& file : format->searchPathsForPlugins(searched, true, false))
      format->findAllTypesForFile(found, file);
    return found;
  }

  std::unique_ptr<juce::AudioPluginInstance> instantiate(const juce::PluginDescription& description,
                                                         double sampleRate) {
    juce::String error;
    auto instance = manager.createPluginInstance(description, sampleRate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
  }

  // A window makes the plug-in's process-long singletons; the host unloads
  // the module before exit, which would turn them into leaks. Kept loaded,
  // they stay reachable.
  static void keepModuleLoaded(const juce::PluginDescription& description) {
    for (const auto& entry :
         fs::directory_iterator(fs::path(description.fileOrIdentifier.toStdString()) / "Contents" / "x86_64-linux"))
      if (entry.path().extension() == ".so")
        ::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }

  static void expectSorvane(const juce::PluginDescription& d) {
    EXPECT_EQ(d.name, "Sorvane");
    EXPECT_EQ(d.manufacturerName, "Brannex");
    EXPECT_EQ(d.version, "3.7.1");
    EXPECT_TRUE(d.isInstrument);
    EXPECT_TRUE(d.category.contains("Instrument")) << d.category;
    EXPECT_TRUE(d.category.contains("Sampler")) << d.category;
    EXPECT_EQ(d.numInputChannels, 0);
    EXPECT_EQ(d.numOutputChannels, 2);
  }

  static void expectReference(const std::vector<std::vector<float>>& played) {
    const auto reference = standaloneReference(rate, block, blocks * block);
    for (std::size_t c = 0; c < 2; ++c) {
      double energy = 0.0, worst = 0.0;
      std::size_t at = 0;
      for (std::size_t i = 0; i < reference[c].size(); ++i) {
        energy += static_cast<double>(played[c][i]) * played[c][i];
        const double difference = std::fabs(static_cast<double>(played[c][i]) - reference[c][i]);
        if (difference > worst) {
          worst = difference;
          at = i;
        }
      }
      EXPECT_GT(energy, 1.0) << "channel " << c;
      EXPECT_LE(worst, 1e-6) << "channel " << c << ", frame " << at << ": " << played[c][at] << " against "
                             << reference[c][at];
    }
  }

  static bool silent(const std::vector<std::vector<float>>& played) {
    for (const auto& channel : played)
      for (const float v : channel)
        if (v != 0.0f)
          return false;
    return true;
  }

  const juce::ScopedJuceInitialiser_GUI juceRuntime;
  juce::AudioPluginFormatManager manager;
  juce::VST3PluginFormat* format = [this] {
    auto* f = new juce::VST3PluginFormat();
    manager.addFormat(f);
    return f;
  }();
};

TEST_F(Vst3Host, ThePrivateBundlePlaysModernTrapLikeTheStandaloneEngine) {
  const auto found = install(fs::canonical(SORVANE_PRIVATE_BUNDLE));
  ASSERT_EQ(found.size(), 1);
  expectSorvane(*found[0]);
  auto plugin = instantiate(*found[0], rate);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->getName(), "Sorvane");
  expectReference(playNote(*plugin, rate));
  // An unsupported rate gives silence, not an error.
  EXPECT_TRUE(silent(playNote(*plugin, 7999.0)));
}

// A host that takes the instrument off its track and adds a new instance
// has both in the process for a while, and prepares the new one more than
// once. Every instance reports the same latency and plays the note from the
// same frame, sample for sample.
TEST_F(Vst3Host, AnInstanceAddedBesideARemovedOnePlaysLikeTheFirst) {
  const auto found = install(fs::canonical(SORVANE_PRIVATE_BUNDLE));
  ASSERT_EQ(found.size(), 1);
  auto first = instantiate(*found[0], rate);
  ASSERT_NE(first, nullptr);
  const auto played = playNote(*first, rate);
  expectReference(played);
  const int latency = first->getLatencySamples();
  EXPECT_EQ(latency, 0);

  auto second = instantiate(*found[0], rate);
  ASSERT_NE(second, nullptr);
  for (int preparation = 1; preparation <= 2; ++preparation) {
    EXPECT_EQ(playNote(*second, rate), played) << "preparation " << preparation << " beside the first";
    EXPECT_EQ(second->getLatencySamples(), latency);
  }
  // A host may open the window of a plug-in it has just added.
  keepModuleLoaded(*found[0]);
  {
    std::unique_ptr<juce::AudioProcessorEditor> window(second->createEditorIfNeeded());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(playNote(*second, rate), played) << "with its window open";
  }
  first.reset();
  EXPECT_EQ(playNote(*second, rate), played) << "once the first is gone";
  auto third = instantiate(*found[0], rate);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(playNote(*third, rate), played) << "an instance added after the first is gone";
  EXPECT_EQ(third->getLatencySamples(), latency);
}

TEST_F(Vst3Host, ASavedKitWithASyncedDelaySoundsTheSameInAnotherInstanceAndFollowsTheHostTempo) {
  const auto found = install(fs::canonical(SORVANE_PRIVATE_BUNDLE));
  ASSERT_EQ(found.size(), 1);
  auto a = instantiate(*found[0], rate);
  auto b = instantiate(*found[0], rate);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  TempoPlayHead headA, headB;
  headA.bpm = 120.0;
  headB.bpm = 120.0;
  a->setPlayHead(&headA);
  b->setPlayHead(&headB);

  juce::MemoryBlock initial;
  a->getStateInformation(initial);
  const HostStateWrapping wrapping(initial);
  const auto kit = wrapping.around(syncedDelayState(writeBurst(temp)));
  a->setStateInformation(kit.getData(), static_cast<int>(kit.getSize()));
  startPlaying(*a);
  const auto fromA = hitAndListen(*a, 36000);
  ASSERT_EQ(echoOnset(fromA), 24000) << "a quarter note at 120 BPM";

  juce::MemoryBlock saved;
  a->getStateInformation(saved);
  b->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
  startPlaying(*b);
  const auto fromB = hitAndListen(*b, 36000);
  ASSERT_EQ(fromB.size(), fromA.size());
  for (std::size_t i = 0; i < fromA.size(); ++i)
    ASSERT_EQ(fromB[i], fromA[i]) << "frame " << i;

  // 90 BPM: the delay lands on the new beat within two passes of the
  // effect tempo thread.
  headB.bpm = 90.0;
  juce::AudioBuffer<float> buffer(2, block);
  juce::MidiBuffer none;
  b->processBlock(buffer, none);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * 40 + 20));
  EXPECT_EQ(echoOnset(hitAndListen(*b, 36000)), 32016) << "667 ms, a quarter note at 90 BPM";
  a->releaseResources();
  b->releaseResources();
}

TEST_F(Vst3Host, AnUnreadableStateComesBackUnchangedFromTheNextSave) {
  const auto found = install(fs::canonical(SORVANE_PRIVATE_BUNDLE));
  ASSERT_EQ(found.size(), 1);
  auto b = instantiate(*found[0], rate);
  ASSERT_NE(b, nullptr);
  juce::MemoryBlock initial;
  b->getStateInformation(initial);
  const HostStateWrapping wrapping(initial);
  const std::vector<std::uint8_t> unreadable = {'S', 'R', 'V', 'N', 'H', 'O', 'S', 'T', 99, 0, 0, 0, 7, 7, 7};
  const auto given = wrapping.around(unreadable);
  b->setStateInformation(given.getData(), static_cast<int>(given.getSize()));
  startPlaying(*b);
  juce::MemoryBlock saved;
  b->getStateInformation(saved);
  EXPECT_EQ(wrapping.inner(saved), unreadable);
  EXPECT_EQ(saved, given) << "the host gets back what it gave";
  b->releaseResources();
}

// Counts the message thread's timer ticks, beside the window's own.
class CountingTimer : private juce::Timer {
public:
  explicit CountingTimer(int& ticks) : ticks_(ticks) { startTimer(16); }
  ~CountingTimer() override { stopTimer(); }

private:
  void timerCallback() override { ++ticks_; }
  int& ticks_;
};

// A host that adds an instance to a running session calls it block after
// block, in real time, while its window opens on screen and the window's
// timers run; a note sent then starts on its own frame.
TEST_F(Vst3Host, AnInstanceWhoseWindowIsShownWhileTheHostRunsPlaysTheNoteOnItsFrame) {
  const auto found = install(fs::canonical(SORVANE_PRIVATE_BUNDLE));
  ASSERT_EQ(found.size(), 1);
  auto first = instantiate(*found[0], rate);
  ASSERT_NE(first, nullptr);
  const auto played = playNote(*first, rate);
  expectReference(played);
  auto second = instantiate(*found[0], rate);
  ASSERT_NE(second, nullptr);
  keepModuleLoaded(*found[0]);
  second->setPlayConfigDetails(0, 2, rate, block);
  second->prepareToPlay(rate, block);

  std::atomic<bool> noteWanted{false}, recorded{false}, quit{false};
  std::vector<std::vector<float>> out(2);
  std::thread audio([&] {
    int recording = -1;
    auto next = std::chrono::steady_clock::now();
    while (!quit.load() && recording < blocks) {
      juce::AudioBuffer<float> buffer(2, block);
      buffer.clear();
      juce::MidiBuffer midi;
      if (recording < 0 && noteWanted.load()) {
        recording = 0;
        midi.addEvent(juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(127)), 0);
      }
      second->processBlock(buffer, midi);
      if (recording >= 0) {
        for (int c = 0; c < 2; ++c)
          out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(), buffer.getReadPointer(c),
                                                  buffer.getReadPointer(c) + block);
        ++recording;
      }
      next += std::chrono::microseconds(static_cast<long long>(1e6 * block / rate));
      std::this_thread::sleep_until(next);
    }
    recorded.store(recording == blocks);
  });
  std::unique_ptr<juce::AudioProcessorEditor> window(second->createEditorIfNeeded());
  EXPECT_NE(window, nullptr);
  if (window != nullptr) {
    window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window->setVisible(true);
    // The window's timers tick many times before the note.
    int ticks = 0;
    const auto counter = std::make_unique<CountingTimer>(ticks);
    EXPECT_TRUE(pumpMessagesUntil([&] { return ticks >= 40; }, 30000));
    noteWanted.store(true);
    EXPECT_TRUE(pumpMessagesUntil([&] { return recorded.load(); }, 30000));
  }
  quit.store(true);
  audio.join();
  window.reset();
  second->releaseResources();
  ASSERT_TRUE(recorded.load());
  EXPECT_EQ(out, played) << "the note is late, early or different with the window shown";
}

TEST_F(Vst3Host, TheWindowOpensAndClosesWhileTheKitPlaysOn) {
  const auto found = install(fs::canonical(SORVANE_PRIVATE_BUNDLE));
  ASSERT_EQ(found.size(), 1);
  auto plugin = instantiate(*found[0], rate);
  ASSERT_NE(plugin, nullptr);
  keepModuleLoaded(*found[0]);
  EXPECT_TRUE(plugin->hasEditor());
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<juce::AudioProcessorEditor> window(plugin->createEditorIfNeeded());
    ASSERT_NE(window, nullptr) << round;
    EXPECT_EQ(window->getWidth(), 1060) << round;
    EXPECT_EQ(window->getHeight(), 800) << round;
    window.reset();
  }
  expectReference(playNote(*plugin, rate));
}

// Whether the plug-in told the host that its state changed (the wrapper's
// dirty notice), and on which thread.
class DirtyEar : public juce::AudioProcessorListener {
public:
  void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
  void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
    if (details.nonParameterStateChanged)
      (juce::MessageManager::existsAndIsCurrentThread() ? dirty : dirtyOffThread).fetch_add(1);
  }
  std::atomic<int> dirty{0}, dirtyOffThread{0};
};

// Runs xdotool on the window while the message loop runs on; its exit code.
int xdotool(juce::Component& window, std::vector<std::string> args) {
  juce::StringArray command{"xdotool"};
  for (const auto& a : args)
    command.add(a == "{window}"
                    ? juce::String(reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle()))
                    : juce::String(a));
  juce::ChildProcess tool;
  if (!tool.start(command, 0))
    return -1;
  pumpMessagesUntil([&] { return !tool.isRunning(); }, 30000);
  return static_cast<int>(tool.getExitCode());
}

// The user locates a moved sound from the plug-in's window: the host is told
// that the song changed, so it offers to save the sounds' new locations.
TEST_F(Vst3Host, LocatingMovedSoundsInTheWindowMarksTheSongChanged) {
  const auto found = install(fs::canonical(SORVANE_PRIVATE_BUNDLE));
  ASSERT_EQ(found.size(), 1);
  auto plugin = instantiate(*found[0], rate);
  ASSERT_NE(plugin, nullptr);
  keepModuleLoaded(*found[0]);
  juce::MemoryBlock initial;
  plugin->getStateInformation(initial);
  const HostStateWrapping wrapping(initial);
  const auto burst = writeBurst(temp);
  const auto song = wrapping.around(syncedDelayState(burst));
  const auto moved = temp.path() / "Moved" / "burst.wav";
  fs::create_directories(moved.parent_path());
  fs::rename(burst, moved);
  plugin->setStateInformation(song.getData(), static_cast<int>(song.getSize()));
  startPlaying(*plugin);

  std::unique_ptr<juce::AudioProcessorEditor> window(plugin->createEditorIfNeeded());
  ASSERT_NE(window, nullptr);
  window->addToDesktop(0);
  window->setTopLeftPosition(0, 0);
  window->setVisible(true);
  ASSERT_TRUE(bringToForeground(*window));
  pumpMessages(1500);
  DirtyEar ear;
  plugin->addListener(&ear);
  // "Locate Sounds..." at the left of the recovery panel's buttons, in the
  // middle of the 1060 x 800 window.
  ASSERT_EQ(xdotool(*window, {"mousemove", "--window", "{window}", "334", "478", "click", "1"}), 0);
  pumpMessages(1500);
  // The file name box of the chooser centred in the window, then the file.
  ASSERT_EQ(xdotool(*window, {"mousemove", "--window", "{window}", "530", "584", "click", "1", "sleep", "0.3", "key",
                              "ctrl+a", "type", "--delay", "5", moved.string()}),
            0);
  ASSERT_EQ(xdotool(*window, {"key", "Return", "sleep", "0.5", "key", "Return"}), 0);
  EXPECT_TRUE(pumpMessagesUntil([&] { return ear.dirty.load() > 0; }, 30000))
      << "the host was not told that the song changed";
  EXPECT_EQ(ear.dirtyOffThread.load(), 0);
  plugin->removeListener(&ear);
  window.reset();
  plugin->releaseResources();
}

// Every symbol of the module, the system's codecs included, resolves.
TEST(Vst3Module, LinksWithoutAnUndefinedSymbol) {
  juce::ChildProcess ldd;
  ASSERT_TRUE(ldd.start(juce::StringArray{"ldd", "-r", SORVANE_PRIVATE_MODULE}));
  const auto output = ldd.readAllProcessOutput();
  EXPECT_EQ(ldd.getExitCode(), 0u) << output;
  EXPECT_FALSE(output.contains("undefined symbol")) << output;
  EXPECT_FALSE(output.contains("not found")) << output;
  EXPECT_TRUE(output.contains("libFLAC")) << output;
  EXPECT_TRUE(output.contains("libvorbis")) << output;
}

TEST_F(Vst3Host, TheLoaderOfTheReleaseHandsTheHostTheSamePlugIn) {
  auto files = programs;
  files["Sorvane.vst3/Contents/x86_64-linux/Sorvane.so"] = fileBytes(SORVANE_PRIVATE_MODULE);
  lab.publish(20004, files);
  const auto found = install(fs::path(SORVANE_TEST_LOADER).parent_path().parent_path().parent_path());
  ASSERT_EQ(found.size(), 1);
  expectSorvane(*found[0]);
  auto plugin = instantiate(*found[0], rate);
  ASSERT_NE(plugin, nullptr);
  expectReference(playNote(*plugin, rate));
}

} // namespace
} // namespace sorvane::test
