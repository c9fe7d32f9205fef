/*
 * Guards an export against overwriting sounds that the kit still needs, and checks the helpers
 * around it. wavExportKitFiles gathers the files used by the current state and the undo history,
 * and checkWavExportTargets refuses a request that would write to one of them. Further tests cover
 * finding existing targets, choosing an attenuation and wording the outcome.
 */
#include "workspace/WavExportChecks.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/TempFolder.h"
#include "workspace/EmptyKit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvane::test {
namespace {

using workspace_state::State;

// Pads count from zero, so the id is the pad plus one. No audio is loaded; the file path is what
// these tests need from the sample.
std::shared_ptr<State> stateWithFile(int pad, const std::filesystem::path& file) {
  auto state = std::make_shared<State>(prototype::makeEmptyKit(), engine::RendererIdentity::current());
  domain::SampleSource source(testId<domain::SampleId>(static_cast<std::uint32_t>(pad + 1)), testIdentity(480),
                              testPath(file.string()), std::nullopt, {});
  state->samples[static_cast<std::size_t>(pad)] =
      prototype::LoadedSample{source, nullptr, "pad", juce::File(file.string()), std::nullopt, {}, nullptr, {}};
  return state;
}

// Sounds get just a file name, derived from the pad. Existing destinations are allowed, so a
// refusal comes from the kit's files and not from the folder being there.
IntegerWavExportRequest folderRequest(const std::filesystem::path& folder, std::initializer_list<int> pads) {
  IntegerWavExportRequest request;
  request.destination = folder;
  request.destinationIsFolder = true;
  request.allowExistingDestination = true;
  for (int pad : pads) {
    IntegerWavExportSound sound;
    sound.fileName = wavExportPadFileName(pad).toStdString();
    request.sounds.push_back(sound);
  }
  return request;
}

class WavExportChecks : public TempFolderTest {};

TEST_F(WavExportChecks, AFileOnlyUndoReachesIsRefused) {
  const auto folder = temp / "export";
  std::filesystem::create_directories(folder);
  // pad-003.wav in the export folder is pad 1's sound only in an undo state.
  const auto current = stateWithFile(0, temp / "kick.wav");
  workspace_state::WorkspaceHistory history;
  workspace_state::WorkspaceHistory::Entry entry;
  // The file name belongs to another pad than the one holding it, so matching by pad number would
  // miss it; the path has to decide.
  entry.state = stateWithFile(1, folder / "pad-003.wav");
  history.record(entry);
  const auto files = wavExportKitFiles(*current, history);
  // One file comes from the current state and one from the undo entry. Neither exists on disk yet.
  ASSERT_EQ(files.size(), 2u);

  // An empty string means the request was accepted, which lets the checks below compare texts.
  // Exceptions other than runtime errors leave the lambda and fail the test.
  const auto refusal = [&](const IntegerWavExportRequest& request) -> std::string {
    try {
      checkWavExportTargets(request, files);
      return {};
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  };
  // Pads 0 and 2 would write pad-001.wav and pad-003.wav, and the second is the undo state's
  // sound. Pads 0 and 1 miss it.
  EXPECT_EQ(refusal(folderRequest(folder, {0, 2})),
            "This WAV is used by the current kit. Choose a different export filename or folder.");
  EXPECT_EQ(refusal(folderRequest(folder, {0, 1})), "");
  // The same file by another name on disk.
  temp.write("kick.wav", std::string("RIFF"));
  std::filesystem::create_symlink(temp / "kick.wav", folder / "pad-001.wav");
  EXPECT_NE(refusal(folderRequest(folder, {0})), "");
  // A single-file export to the kit's file itself.
  IntegerWavExportRequest single = folderRequest(temp / "kick.wav", {0});
  // With this flag off, the destination is itself the target file and no pad name is appended.
  single.destinationIsFolder = false;
  EXPECT_NE(refusal(single), "");
}

TEST_F(WavExportChecks, ExistingTargetsNamesAttenuationAndOutcome) {
  const auto folder = temp / "export";
  temp.write("export/pad-002.wav", std::string("a"));
  temp.write("export/pad-016.wav", std::string("b"));
  // Pad 0 has no file yet and drops out of the list, while pads 1 and 15 match the two files
  // written above.
  const auto existing = existingWavExportTargets(folderRequest(folder, {0, 1, 15}));
  ASSERT_EQ(existing.size(), 2u);
  EXPECT_EQ(existing[0].filename(), "pad-002.wav");
  EXPECT_EQ(wavExportPadFileName(127), "pad-128.wav");

  struct Case {
    double maximumGain, excess, decibels;
  };
  // The excess is rounded up to a tenth of a decibel, then raised further if the gain still
  // exceeds the maximum. For 11.95, 12.0 dB gives 0.25119, which fits under 0.2512 but not under
  // 0.25, so that case goes to 12.1. Likewise 3.0 dB gives 0.708, above 0.7, and becomes 3.1.
  const Case cases[] = {{0.999, 0.004, 0.1}, {0.7, 3.0, 3.1}, {0.2512, 11.95, 12.0}, {0.25, 11.95, 12.1}};
  for (const auto& c : cases) {
    const auto a = wavExportAttenuation(c.maximumGain, c.excess);
    EXPECT_NEAR(a.decibels, c.decibels, 1e-9) << c.excess;
    EXPECT_LE(a.gain, c.maximumGain + 1e-12) << c.excess;
    EXPECT_NEAR(a.gain, std::pow(10.0, -a.decibels / 20.0), 1e-12);
  }
  EXPECT_EQ(wavExportOutcomeText(1, false), "1 WAV exported");
  EXPECT_EQ(wavExportOutcomeText(4, true), "4 WAVs exported. Uses sounds captured at export");
}

} // namespace
} // namespace sorvane::test
