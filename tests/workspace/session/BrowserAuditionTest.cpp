// The browser's audition through the session: the tempo ratio's bounds, a
// preview that plays once it is ready, and an output change that stops it.
#include "browser/BrowserWaveformScheduler.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/SessionFixture.h"

namespace sorvane::test {
namespace {

using prototype::workspace::BrowserAuditionPart;
using prototype::workspace::BrowserTempoMatches;
using prototype::workspace::Session;

prototype::BrowserEntry tempoEntry(const std::string& name, std::uint32_t rate, double seconds, std::uint32_t channels,
                                   std::optional<double> tempo = 120.0) {
  prototype::BrowserEntry entry;
  entry.file = juce::File("/samples/" + name);
  entry.sampleRate = rate;
  entry.channels = channels;
  entry.frames = static_cast<std::uint64_t>(rate * seconds);
  entry.tempo = tempo;
  return entry;
}

TEST(BrowserTempoMatchCandidate, TakesTaggedAudioWithinTheLimitsAndMarksWhatNeedsPreparation) {
  constexpr std::int64_t size = 1000;
  const struct {
    const char* what;
    prototype::BrowserEntry entry;
    std::int64_t size;
    std::uint32_t output;
    bool candidate, fits, needsPreparation;
  } cases[] = {
      {"7 s at the output rate", tempoEntry("a.wav", 48000, 7, 2), size, 48000, true, true, false},
      {"7 s at 44.1 kHz for a 48 kHz output", tempoEntry("a.wav", 44100, 7, 2), size, 48000, true, true, true},
      {"an mp3 always", tempoEntry("a.mp3", 48000, 2, 2), size, 48000, true, true, true},
      {"11 s", tempoEntry("a.aiff", 48000, 11, 1), size, 48000, true, true, true},
      {"over 8 MiB decoded", tempoEntry("a.wave", 192000, 9.9, 2), size, 192000, true, true, true},
      {"over 32 MiB decoded", tempoEntry("a.wav", 48000, 90, 2), size, 48000, true, false, true},
      {"no tempo", tempoEntry("a.wav", 48000, 2, 2, std::nullopt), size, 48000, false, false, false},
      {"a zero tempo", tempoEntry("a.wav", 48000, 2, 2, 0.0), size, 48000, false, false, false},
      {"three channels", tempoEntry("a.wav", 48000, 2, 3), size, 48000, false, false, false},
      {"a 7999 Hz source", tempoEntry("a.wav", 7999, 2, 2), size, 48000, false, false, false},
      {"a 192001 Hz output", tempoEntry("a.wav", 48000, 2, 2), size, 192001, false, false, false},
      {"over 6000 s", tempoEntry("a.wav", 8000, 6001, 1), size, 48000, false, false, false},
      {"an empty file", tempoEntry("a.wav", 48000, 2, 2), 0, 48000, false, false, false},
      {"over 1.25 GiB", tempoEntry("a.wav", 48000, 2, 2), 0x50000001, 48000, false, false, false},
      {"a FLAC file", tempoEntry("a.flac", 48000, 2, 2), size, 48000, false, false, false},
  };
  for (const auto& c : cases) {
    const auto candidate = BrowserTempoMatches::candidateOf(c.entry, c.size, c.output);
    ASSERT_EQ(candidate.has_value(), c.candidate) << c.what;
    if (!candidate)
      continue;
    EXPECT_EQ(candidate->fits, c.fits) << c.what;
    EXPECT_EQ(candidate->needsPreparation, c.needsPreparation) << c.what;
  }
}

TEST(BrowserTempoRatio, MatchesWithinFifteenTimesEitherWay) {
  const struct {
    double file, engine;
    bool plays;
  } cases[] = {{120, 120, true},       {1800, 120, true}, {8, 120, true},  {1801.2, 120, false},
               {7.99, 120, false},     {0, 120, false},   {120, 0, false}, {std::nan(""), 120, false},
               {INFINITY, 120, false}, {-120, 120, false}};
  for (const auto& c : cases)
    EXPECT_EQ(BrowserAuditionPart::tempoRatio(c.file, c.engine).has_value(), c.plays) << c.file << " / " << c.engine;
  EXPECT_DOUBLE_EQ(*BrowserAuditionPart::tempoRatio(1800, 120), 15.0);
}

class BrowserAuditionTest : public SessionTest {
protected:
  prototype::BrowserWaveformScheduler::ModuleLifetime module;
  TempFolder folder;

  juce::File write(const std::string& name) {
    return juce::File(folder.write(name, wavFloatFile(1, 48000, sine(9600, 48000.0, 440.0, 0.5f, 1))).string());
  }
};

TEST_F(BrowserAuditionTest, ASelectedFilePlaysAndAnOutputChangeStopsIt) {
  startOutput();
  const auto file = write("kick.wav");
  // Off the Browse page nothing is auditioned.
  session->browsing().select(file, true, false);
  EXPECT_EQ(session->browsing().state().previewFile, juce::File());

  heartbeat->browseActive = true;
  session->browsing().setActive(true);
  session->browsing().select(file, true, false);
  EXPECT_EQ(session->browsing().state().previewFile, file);
  ASSERT_TRUE(pumpUntil([this] {
    session->browsing().refresh();
    return session->browsing().state().playing;
  }));
  EXPECT_EQ(session->browsing().state().frames, 9600u);
  EXPECT_TRUE(session->engineAudio().auditionActive());
  EXPECT_TRUE(session->browsing().seek(0.5, file, false));

  // Another device: the preview made for the old one stops, with nothing
  // to try again.
  startOutput(44100.0);
  session->browsing().refresh();
  EXPECT_FALSE(session->browsing().state().playing);
  EXPECT_EQ(session->browsing().state().previewFile, juce::File());
  EXPECT_FALSE(session->engineAudio().auditionActive());
  EXPECT_EQ(session->browsing().state().message, juce::String());
}

TEST_F(BrowserAuditionTest, APreviewTheEngineRefusesToStartAsksForAnotherTryOnce) {
  startOutput();
  heartbeat->browseActive = true;
  session->browsing().setActive(true);
  // Too long to hold decoded in memory: the preview streams.
  const auto file =
      juce::File(folder.write("long.wav", wavFloatFile(1, 44100, sine(4200000, 44100.0, 220.0, 0.5f, 1))).string());
  session->browsing().select(file, true, false);
  // A pad hit still waiting for the audio thread: the engine starts no
  // stream over it.
  auto& engine = session->engineAudio();
  engine.queuePadTrigger(0, 0.8f, {}, 0.0, false);
  ASSERT_TRUE(pumpUntil([this] {
    session->browsing().refresh();
    return session->browsing().state().stream != nullptr;
  }));
  EXPECT_FALSE(session->browsing().state().playing);
  EXPECT_FALSE(engine.auditionActive());
  EXPECT_EQ(session->browsing().state().message, "The audio output changed. Please try the preview again.");

  // Said once: the next refreshes neither start it nor say more.
  render(2);
  session->browsing().refresh();
  EXPECT_FALSE(session->browsing().state().playing);
  EXPECT_EQ(session->browsing().state().message, "The audio output changed. Please try the preview again.");
  // Trying again plays it.
  EXPECT_TRUE(session->browsing().seek(0.0, file, false));
  EXPECT_TRUE(engine.auditionActive());
}

TEST_F(BrowserAuditionTest, ALateResultOfAnEarlierSelectionIsDropped) {
  startOutput();
  heartbeat->browseActive = true;
  session->browsing().setActive(true);
  const auto first = write("first.wav");
  const auto second = write("second.wav");
  session->browsing().select(first, true, false);
  session->browsing().select(second, false, false);
  ASSERT_TRUE(pumpUntil([this] {
    session->browsing().refresh();
    return session->browsing().state().decoded != nullptr;
  }));
  EXPECT_EQ(session->browsing().state().previewFile, second);
  EXPECT_FALSE(session->browsing().state().playing);
}

TEST_F(BrowserAuditionTest, TheMatchTempoSwitchReplaysMatchedOrShowsWhyNot) {
  startOutput();
  heartbeat->browseActive = true;
  session->browsing().setActive(true);
  const auto file = write("loop.wav");
  const auto playing = [this] {
    return pumpUntil([this] {
      session->browsing().refresh();
      return session->browsing().state().playing;
    });
  };
  // 1801.2 BPM against the kit's 120 is beyond fifteen times.
  session->browsing().select(file, true, false, 1801.2);
  ASSERT_TRUE(playing());
  session->browsing().auditionAtTempo(true);
  EXPECT_FALSE(session->browsing().state().playing);
  EXPECT_EQ(session->browsing().state().message,
            "The selected sample's tempo is too far from the current tempo to match.");

  // At 240 BPM the match plays it at half speed, prepared again for it.
  session->browsing().select(file, true, false, 240.0);
  ASSERT_TRUE(playing());
  EXPECT_EQ(session->browsing().state().matchedRatio, 0.0);
  session->browsing().auditionAtTempo(true);
  ASSERT_TRUE(playing());
  EXPECT_DOUBLE_EQ(session->browsing().state().matchedRatio, 2.0);
  EXPECT_TRUE(session->browsing().state().message.isEmpty());
  // Off again: straight playback from where it was.
  session->browsing().auditionAtTempo(false);
  EXPECT_TRUE(session->browsing().state().playing);
  EXPECT_EQ(session->browsing().state().matchedRatio, 0.0);
}

TEST_F(BrowserAuditionTest, TheTempoMatchSetPrefetchesShortFilesAtOnceAndTheRestAfter150Ms) {
  prototype::SamplePreviewLoader loader;
  BrowserTempoMatches matches(loader);
  auto shortEntry = tempoEntry("", 48000, 0.2, 1);
  shortEntry.file = write("short.wav");
  auto otherRate = tempoEntry("", 44100, 0.2, 1);
  otherRate.file = write("other rate.wav");
  std::vector<BrowserTempoMatches::Candidate> candidates;
  for (const auto& entry : {shortEntry, otherRate})
    candidates.push_back(*BrowserTempoMatches::candidateOf(entry, entry.file.getSize(), 48000));
  ASSERT_FALSE(candidates[0].needsPreparation);
  ASSERT_TRUE(candidates[1].needsPreparation);

  matches.refresh(candidates, 48000, 1, false, 1000);
  ASSERT_EQ(matches.entries().size(), 2u);
  EXPECT_TRUE(matches.entries()[0].submitted);
  EXPECT_FALSE(matches.entries()[1].submitted);
  matches.refresh(candidates, 48000, 1, false, 1149);
  EXPECT_FALSE(matches.entries()[1].submitted);
  matches.refresh(candidates, 48000, 1, false, 1150);
  EXPECT_TRUE(matches.entries()[1].submitted);
  EXPECT_EQ(matches.rebuilds(), 1u);

  // A forced rebuild of the same files keeps what is in flight or done.
  matches.refresh(candidates, 48000, 1, true, 1200);
  EXPECT_EQ(matches.rebuilds(), 2u);
  EXPECT_TRUE(matches.entries()[0].submitted);
  EXPECT_TRUE(matches.entries()[1].submitted);
  // Another output drops everything and starts again.
  matches.refresh(candidates, 48000, 2, false, 1300);
  EXPECT_TRUE(matches.entries()[0].submitted);
  EXPECT_FALSE(matches.entries()[1].submitted);
  matches.clear();
  EXPECT_TRUE(matches.entries().empty());
}

TEST_F(BrowserAuditionTest, TheRecentProjectsStoreLiesBesideTheLibrary) {
  const auto library = juce::File(juce::String((folder / "Fenwold" / "browser-library-v1.json").string()));
  session->recentMenus().open(library);
  session->recentMenus().projects().addRecent(juce::File("/projects/one.sorvane"));
  session->recentMenus().open({}); // the old store writes its last change as it goes
  EXPECT_TRUE(std::filesystem::exists(folder / "Fenwold" / "recent-projects.json"));
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// A seek with no ready preview of the browser's selection asks for it again
// and plays from the sought place; one while it loads waits for it.
TEST_F(BrowserAuditionTest, ASeekWithoutAReadyPreviewOfTheSelectionRequestsItAgain) {
  startOutput();
  heartbeat->browseActive = true;
  session->browsing().setActive(true);
  auto& browsing = session->browsing();
  const auto first = write("first.wav");
  const auto second = write("second.wav");
  const auto playing = [&] {
    return pumpUntil([&] {
      browsing.refresh();
      return browsing.state().playing;
    });
  };

  // While the selection loads (or as it becomes ready), the seek asks for
  // nothing again.
  browsing.select(first, false, false);
  const auto loading = browsing.state().requestId;
  browsing.seek(0.25, first, false);
  EXPECT_EQ(browsing.state().requestId, loading);
  ASSERT_TRUE(playing());
  EXPECT_DOUBLE_EQ(browsing.state().startPosition, 0.25);

  // The selection moved on without a request of its own.
  EXPECT_FALSE(browsing.seek(0.75, second, false));
  EXPECT_EQ(browsing.state().previewFile, second);
  ASSERT_TRUE(playing());
  EXPECT_DOUBLE_EQ(browsing.state().startPosition, 0.75);

  // A stopped audition loads nothing until the seek asks for it.
  browsing.stop(true);
  EXPECT_FALSE(browsing.seek(2.0, second, false));
  EXPECT_EQ(browsing.state().previewFile, second);
  EXPECT_DOUBLE_EQ(browsing.state().startPosition, 1.0);
  ASSERT_TRUE(playing());

  // A ready preview plays at once; no selection or a non-finite place is
  // ignored.
  EXPECT_TRUE(browsing.seek(0.5, second, false));
  EXPECT_FALSE(browsing.seek(0.5, juce::File(), false));
  EXPECT_FALSE(browsing.seek(std::nan(""), second, false));
  EXPECT_DOUBLE_EQ(browsing.state().startPosition, 0.5);
}

} // namespace
} // namespace sorvane::test
