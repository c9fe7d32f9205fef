/*
 * Tests collectPadWaveforms, which fills a new table of pad drawings from a kit state, a playback
 * snapshot and the previous table. An old drawing is handed on when the sound object, the edit,
 * the output rate and the renderer version all agree; otherwise the pad's preview stays null,
 * which marks it for rendering. The helpers build a state, a snapshot and a record that agree by
 * default, so a test can upset one thing at a time. Previews are compared as pointers, so an equal
 * copy would not pass as a reused one.
 */
#include "workspace/PadWaveforms.h"

#include "tests/support/KitBuilders.h"
#include "workspace/EmptyKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace sorvane::test {
namespace {

using workspace_state::PadWaveform;
using workspace_state::PadWaveforms;
using workspace_state::State;

std::shared_ptr<const engine::DecodedAudio> sound(std::uint64_t frames) {
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::vector<float>(frames * 2, 0.25f));
}

// Puts `audio` on `pad` with a layer of `edit`.
void load(State& state, int pad, std::shared_ptr<const engine::DecodedAudio> audio,
          const domain::SampleEditSettings& edit = {}) {
  // The counter is static and keeps running from test to test, so a sample or layer id is not
  // repeated within a run.
  static std::uint32_t seed = 7000;
  ++seed;
  // The frame count is read while `audio` still holds the sound; it is moved away in the last
  // statement.
  domain::SampleSource source(testId<domain::SampleId>(seed), testIdentity(audio->frameCount()),
                              testPath("/samples/pad" + std::to_string(pad) + ".wav"), std::nullopt, {});
  domain::Layer layer(testId<domain::LayerId>(seed), source.id(), edit);
  // The layer goes into the kit and the sound into the slot of the same index. A pad needs both to
  // get a drawing, and a later test takes the layer away again.
  state.kit.importLayer(static_cast<std::size_t>(pad), layer, source);
  state.samples[static_cast<std::size_t>(pad)] =
      prototype::LoadedSample{source, std::move(audio), "pad", {}, std::nullopt, {}, nullptr, {}};
}

// Holds no assets or layers; the output rate is the part that the tests vary.
std::unique_ptr<const engine::PlaybackSnapshot> snapshotAt(std::uint32_t rate) {
  return std::make_unique<const engine::PlaybackSnapshot>(
      rate, engine::PlaybackSnapshot::currentRendererVersion, std::vector<std::shared_ptr<engine::PlaybackAsset>>{},
      std::array<engine::CompiledPad, engine::PlaybackSnapshot::padCount>{}, std::vector<engine::CompiledLayer>{});
}

// Makes a record that matches `audio` under the state's own renderer. Each call allocates a new
// preview, so finding the same pointer in the new table proves that the drawing was carried over.
// `rate` is the output rate stored for comparison, while the preview keeps the 48000 of the sound
// itself.
PadWaveform drawingOf(const std::shared_ptr<const engine::DecodedAudio>& audio, const State& state,
                      const domain::SampleEditSettings& edit = {}, std::uint32_t rate = 48000) {
  auto preview = std::make_shared<workspace_state::RenderedPreview>();
  preview->peaks = {{-0.25, 0.25}};
  preview->frames = audio->frameCount();
  preview->sampleRate = 48000;
  preview->settings = edit;
  return PadWaveform{audio, edit, rate, state.renderer.compatibilityVersion(), std::move(preview), std::nullopt};
}

class PadWaveformsTest : public ::testing::Test {
protected:
  State state{prototype::makeEmptyKit(), engine::RendererIdentity::current()};
  std::shared_ptr<const engine::DecodedAudio> kick = sound(4800);
};

TEST_F(PadWaveformsTest, AnUnchangedSoundKeepsItsDrawingAndSharesItWithPadsPlayingTheSame) {
  load(state, 2, kick);
  load(state, 9, kick);         // the same sound object with the same settings
  load(state, 11, sound(4800)); // an equal but distinct sound
  PadWaveforms previous;
  previous[40] = drawingOf(kick, state); // found wherever it sits in the old table
  previous[40].tempo = 120.0;            // tempos are the edit view's to compare
  const auto snapshot = snapshotAt(48000);

  // The null last argument means there is no cancel flag to watch.
  const auto table = workspace_state::collectPadWaveforms(state, *snapshot, previous, nullptr);
  EXPECT_EQ(table[2].preview, previous[40].preview);
  EXPECT_EQ(table[2].tempo, std::optional<double>(120.0));
  EXPECT_EQ(table[9].preview, previous[40].preview);
  EXPECT_EQ(table[11].preview, nullptr);
  EXPECT_EQ(table[40].preview, nullptr); // pad 40 is empty in the new kit
}

TEST_F(PadWaveformsTest, AnythingThatChangesTheDrawingMarksThePadForRendering) {
  domain::SampleEditSettings louder;
  louder.gain = 3;
  const std::shared_ptr<const engine::DecodedAudio> other = sound(4800);
  // Each row but the first differs from the matching record in one respect and must lose the
  // drawing. `kept` defaults to false, so a row has to claim reuse openly. The records are
  // functions so that each is made inside the loop, fresh for its row.
  const struct {
    const char* what;
    std::function<PadWaveform()> record;
    std::uint32_t rate;
    bool kept = false;
  } cases[] = {
      {"the drawing itself", [&] { return drawingOf(kick, state); }, 48000, true},
      {"other settings", [&] { return drawingOf(kick, state, louder); }, 48000},
      {"another sound", [&] { return drawingOf(other, state); }, 48000},
      {"another output rate", [&] { return drawingOf(kick, state, {}, 44100); }, 48000},
      {"a new output rate", [&] { return drawingOf(kick, state); }, 44100},
      {"another renderer",
       [&] {
         // One version lower is enough: versions have to be equal, not merely close.
         auto record = drawingOf(kick, state);
         --record.rendererVersion;
         return record;
       },
       48000},
      {"no drawing",
       [&] {
         // Here all the compared fields still match, but there is no drawing to pass on, so the
         // pad must be rendered as well.
         auto record = drawingOf(kick, state);
         record.preview.reset();
         return record;
       },
       48000},
      {"a freed sound", [&] { return drawingOf(sound(4800), state); }, 48000},
  };
  load(state, 0, kick);
  for (const auto& c : cases) {
    PadWaveforms previous;
    previous[0] = c.record();
    // The temporary snapshot lives until the end of this statement, long enough for the call that
    // borrows it.
    const auto table = workspace_state::collectPadWaveforms(state, *snapshotAt(c.rate), previous, nullptr);
    EXPECT_EQ(table[0].preview != nullptr, c.kept) << c.what;
  }
}

TEST_F(PadWaveformsTest, APadWithoutALayerOrASoundTakesNoDrawing) {
  load(state, 0, kick);
  // The copy keeps the loaded sound in its slot while the kit is replaced by an empty one. The old
  // record would match that sound, so the missing layer alone has to prevent reuse.
  auto noLayer = state;
  noLayer.kit = prototype::makeEmptyKit(); // the sound stays in the slot, the layer is gone
  PadWaveforms previous;
  previous[0] = drawingOf(kick, state);
  const auto snapshot = snapshotAt(48000);
  EXPECT_EQ(workspace_state::collectPadWaveforms(noLayer, *snapshot, previous, nullptr)[0].preview, nullptr);
  // The opposite of a loaded pad: neither layer nor sound, although the previous table still has a
  // drawing at this index.
  State empty{prototype::makeEmptyKit(), engine::RendererIdentity::current()};
  EXPECT_EQ(workspace_state::collectPadWaveforms(empty, *snapshot, previous, nullptr)[0].preview, nullptr);
}

TEST_F(PadWaveformsTest, ACancelledCollectionLeavesEveryRecordEmpty) {
  load(state, 0, kick);
  load(state, 1, kick);
  PadWaveforms previous;
  previous[0] = drawingOf(kick, state);
  // Set before the call, so the collection is cancelled from the start. Pad 0 has a matching old
  // record and would otherwise get its drawing, so a null there shows that the flag was obeyed.
  const std::atomic<bool> cancel{true};
  const auto table = workspace_state::collectPadWaveforms(state, *snapshotAt(48000), previous, &cancel);
  for (const auto& record : table)
    EXPECT_EQ(record.preview, nullptr);
}

} // namespace
} // namespace sorvane::test
