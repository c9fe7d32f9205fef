/*
 * Checks what the processor hands back to the host after restores that succeed, fail or bring
 * nothing, and after saves that fail. Bytes go in through restore and come out through save, and
 * the decoder shows whether a save holds a newly encoded kit or the bytes that were retained. A
 * failed restore leaves the current kit in place and retains the incoming bytes for later saves.
 * keepCurrentKit ends that, provided it is given the sequence number of the state retained at that
 * moment.
 */
#include "tests/plugin/SavedKitFixture.h"

#include "platform/Crc32.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sorvane::plugin {
namespace {

using namespace sorvane::test;

// A valid blob stamped with a later version (its checksum made right again).
std::vector<std::uint8_t> laterVersion(std::vector<std::uint8_t> bytes) {
  // The version changes first because the checksum covers it. The sum runs over bytes 8 to 19 and
  // then from 24 on, passing over bytes 20 to 23 where it is stored itself, lowest byte first:
  // 0x11223344 becomes 44 33 22 11. Without the new sum the blob would be damaged as well as
  // later, and the test could not tell which of the two was refused. The blob must hold at least
  // 24 bytes.
  bytes[8] = static_cast<std::uint8_t>(hostStateVersion + 1);
  const std::span<const std::uint8_t> all(bytes);
  const auto crc = platform::crc32(all.subspan(24), platform::crc32(all.subspan(8, 12)));
  for (int i = 0; i < 4; ++i)
    bytes[20 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return bytes;
}

TEST(PluginState, RestoringInstallsTheKitWithItsMasterControls) {
  SavedKit saved;
  PluginRig rig;
  rig.processor.prepareToPlay(48000.0, 512);
  restore(rig.processor, saved.blob(0.25f, true));
  EXPECT_EQ(rig.processor.statusText(), PluginProcessor::readyText);
  EXPECT_FALSE(rig.processor.hasRetainedProject());
  EXPECT_EQ(rig.processor.project().kit.id(), saved.project.kit.id());
  EXPECT_FLOAT_EQ(rig.processor.gainParameter().get(), 0.25f);
  EXPECT_TRUE(rig.processor.warmParameter().get());
  EXPECT_GT(level(rig.render(256, notes({{0, on(36)}})), 0, 256), 0.0f);

  // The next save encodes the installed kit, not the bytes it came from.
  rig.processor.gainParameter() = 0.5f;
  const auto decoded = decodeHostState(save(rig.processor));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // The restored bytes carry a gain of 0.25, so 0.5 proves that this save was encoded afresh.
  EXPECT_EQ(decoded.state->outputGain, 0.5f);
  EXPECT_EQ(decoded.state->project.kit.id(), saved.project.kit.id());
}

TEST(PluginState, AFailedRestoreKeepsTheKitAndHandsTheHostItsBytesBack) {
  SavedKit saved;
  // The sound file behind these bytes lives as long as the test, so the cases made from them fail
  // for their version or length and not for a missing sound.
  const auto good = saved.blob();
  auto missing = SavedKit().blob(); // its folder is gone once this line ends
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string status;
    bool retainedProject;
  };
  // These blobs fail before a project is decoded, so there is none to recover and retainedProject
  // is false throughout, although the bytes themselves are kept. The missing sounds further down
  // are the opposite case: decoding works, loading does not.
  const std::vector<Case> cases = {
      {"unreadable", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, otherVersion, false},
      {"later version", laterVersion(good), otherVersion, false},
      {"truncated", {good.begin(), good.begin() + 40}, otherVersion, false},
  };
  for (const auto& c : cases) {
    PluginRig rig;
    rig.install(toneKit());
    const auto kitBefore = rig.processor.project().kit.id();
    restore(rig.processor, c.bytes);
    EXPECT_EQ(rig.processor.statusText(), juce::String(c.status)) << c.name;
    EXPECT_EQ(rig.processor.hasRetainedProject(), c.retainedProject) << c.name;
    EXPECT_EQ(rig.processor.project().kit.id(), kitBefore) << c.name;
    EXPECT_EQ(save(rig.processor), c.bytes) << c.name;
    EXPECT_EQ(save(rig.processor), c.bytes) << c.name << ": every save";
  }

  // Sounds that cannot be found: the decoded kit is retained for recovery.
  PluginRig rig;
  rig.install(toneKit());
  restore(rig.processor, missing);
  EXPECT_TRUE(rig.processor.statusText().startsWith("Could not restore project: "));
  EXPECT_TRUE(rig.processor.statusText().endsWith(retainedSentence));
  EXPECT_TRUE(rig.processor.hasRetainedProject());
  EXPECT_EQ(save(rig.processor), missing);
}

TEST(PluginState, AnEmptyStateKeepsTheKitAndAnyRetainedState) {
  PluginRig rig;
  rig.install(toneKit());
  const auto current = save(rig.processor);
  rig.processor.setStateInformation(nullptr, 0);
  EXPECT_EQ(rig.processor.statusText(), "Could not restore project: Invalid host state.");
  // A valid pointer with a size of zero or below counts as empty too, so the size decides and not
  // just the pointer.
  const std::uint8_t one = 1;
  rig.processor.setStateInformation(&one, 0);
  rig.processor.setStateInformation(&one, -5);
  EXPECT_EQ(rig.processor.statusText(), "Could not restore project: Invalid host state.");
  EXPECT_EQ(save(rig.processor), current);

  // With a state already retained, an empty one changes neither the bytes nor the message; the
  // status does not turn into the invalid state error seen above.
  const std::vector<std::uint8_t> junk = {9, 9, 9};
  restore(rig.processor, junk);
  rig.processor.setStateInformation(nullptr, 0);
  EXPECT_EQ(rig.processor.statusText(), otherVersion);
  EXPECT_EQ(save(rig.processor), junk);
}

TEST(PluginState, KeepCurrentKitActsOnlyOnTheStateItWasShown) {
  PluginRig rig;
  rig.install(toneKit());
  const auto kit = rig.processor.project().kit.id();
  restore(rig.processor, {1, 2, 3});
  const auto first = rig.processor.retainedSequence();
  restore(rig.processor, {4, 5, 6});
  const auto second = rig.processor.retainedSequence();
  EXPECT_NE(first, second);

  const auto stale = rig.processor.keepCurrentKit(first);
  EXPECT_EQ(stale.getErrorMessage(), "The saved project changed. Review the current recall before replacing it.");
  EXPECT_EQ(save(rig.processor), (std::vector<std::uint8_t>{4, 5, 6})) << "the newer state stays";

  // Read after the stale attempt, so the rise checked below belongs to the accepted call alone.
  const auto revision = rig.processor.hostStateRevision();
  ASSERT_TRUE(rig.processor.keepCurrentKit(second).wasOk());
  EXPECT_EQ(rig.processor.statusText(), "Current kit kept. Save your DAW song to replace the unrecovered saved kit.");
  EXPECT_GT(rig.processor.hostStateRevision(), revision);
  const auto decoded = decodeHostState(save(rig.processor));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.state->project.kit.id(), kit);
  EXPECT_FALSE(rig.processor.keepCurrentKit(second).wasOk()) << "nothing is retained any more";
}

TEST(PluginState, KeepingTheCurrentKitOverAStateOfAnotherVersionSavesTheCurrentKit) {
  SavedKit saved;
  for (const auto& bytes : {laterVersion(saved.blob()), std::vector<std::uint8_t>{1, 2, 3}}) {
    PluginRig rig;
    rig.install(toneKit());
    const auto kit = rig.processor.project().kit.id();
    restore(rig.processor, bytes);
    ASSERT_EQ(save(rig.processor), bytes);
    ASSERT_TRUE(rig.processor.keepCurrentKit(rig.processor.retainedSequence()).wasOk());
    const auto decoded = decodeHostState(save(rig.processor));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.state->project.kit.id(), kit);
    // The ID alone would not show a change inside the kit, so its content is compared as well.
    EXPECT_TRUE(decoded.state->project.kit.sameContent(rig.processor.project().kit));
  }
}

TEST(PluginState, AFailedSaveGivesTheHostTheLastStateThatEncoded) {
  const auto failing = [](const HostProjectState&) {
    HostStateEncoding e;
    e.error = "Could not encode plugin state: disk of bits is full";
    return e;
  };
  // After a good save, and after a restored state.
  for (const bool restored : {false, true}) {
    SavedKit saved;
    PluginRig rig;
    rig.install(toneKit());
    rig.processor.prepareToPlay(48000.0, 512);
    std::vector<std::uint8_t> good;
    if (restored) {
      good = saved.blob();
      restore(rig.processor, good);
      ASSERT_EQ(rig.processor.statusText(), PluginProcessor::readyText);
    } else {
      good = save(rig.processor);
    }
    // The encoder is swapped once a good state exists. In the restored case the processor has not
    // saved yet, so the bytes it falls back on can only be those it was given.
    rig.processor.setStateEncoder(failing);
    juce::MemoryBlock block;
    rig.processor.getStateInformation(block);
    EXPECT_EQ(bytesOf(block), good) << restored;
    EXPECT_EQ(rig.processor.statusText(),
              "Could not save project: Could not encode plugin state: disk of bits is full");
  }
  // Nothing good yet: the host's block is left as it was.
  PluginRig rig;
  rig.processor.setStateEncoder(failing);
  // Filled beforehand, so that a block left alone can be told from one that was emptied.
  juce::MemoryBlock block("abc", 3);
  rig.processor.getStateInformation(block);
  EXPECT_EQ(block, juce::MemoryBlock("abc", 3));
}

} // namespace
} // namespace sorvane::plugin
