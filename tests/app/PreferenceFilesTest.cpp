#include "app/ui/PreferenceFiles.h"
#include "tests/support/TempFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gmock/gmock.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::test {
namespace {

using ui::Appearance;
using ui::PadKeyLayout;

class PreferenceFilesTest : public ::testing::Test {
protected:
  TempFolder folder;
  juce::File file(const char* name) const { return juce::File((folder.path() / name).string()); }
  juce::File write(const char* name, const juce::String& text) const {
    auto target = file(name);
    target.replaceWithText(text, false, false, "\n");
    return target;
  }
};

juce::String nested(int depth) {
  juce::String text;
  for (int i = 0; i < depth; ++i)
    text << "<e" << i << ">";
  for (int i = depth - 1; i >= 0; --i)
    text << "</e" << i << ">";
  return text;
}

TEST_F(PreferenceFilesTest, ReaderAcceptsUpTo64KiBAndSixteenLevels) {
  const juce::String head = "<SorvaneStartup alwaysStartEmpty=\"1\"/>";
  const auto padded = [&](int total) { return head + juce::String::repeatedString(" ", total - head.length()); };
  EXPECT_NE(ui::readPreferenceXml(write("exact.xml", padded(65536))), nullptr);
  EXPECT_EQ(ui::readPreferenceXml(write("over.xml", padded(65537))), nullptr);
  EXPECT_NE(ui::readPreferenceXml(write("sixteen.xml", nested(16))), nullptr);
  EXPECT_EQ(ui::readPreferenceXml(write("seventeen.xml", nested(17))), nullptr);
  // A self-closing tag leaves the depth where it is.
  const auto withLeaf = nested(16).replace("<e15>", "<e15><leaf/>");
  EXPECT_NE(ui::readPreferenceXml(write("sixteen-and-leaf.xml", withLeaf)), nullptr);
}

TEST_F(PreferenceFilesTest, ReaderRefusesMarkupItCannotTrust) {
  const std::pair<const char*, bool> cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a b=\"x > y\" c='<'/>", true},
      {"<!-- note --><a/>", true},
      {"<!-- never closed <a/>", false},
      {"<!DOCTYPE a><a/>", false},
      {"<a><![CDATA[x]]></a>", false},
      {"<a b=\"never closed/>", false},
      {"<a></a></a>", false},
      {"<a>", false},
      {"<a/><", false},
      {"", false},
      // JUCE's reader loops on an instruction after the declaration and
      // reads past the text on a broken reference: neither reaches it.
      {"<?xml version=\"1.0\"?>\n<a/><?later x?>", false},
      {"<a><?inside ?></a>", false},
      {"<a b=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x41;\"/>", true},
      {"<a b=\"&\"/>", false},
      {"<a b=\"&#x4\"/>", false},
      {"<a>&nbsp;</a>", false},
      // One root: JUCE would read the first of two and drop the second.
      {"<a/><b/>", false},
      {"<a></a>\n<a version=\"2\"></a>", false},
      {"<a><b/></a><c></c>", false},
      {"<a/>\n<!-- saved -->\n", true},
      {"<a><b/><c></c></a>", true},
  };
  for (const auto& [text, accepted] : cases)
    EXPECT_EQ(ui::readPreferenceXml(write("case.xml", text)) != nullptr, accepted) << text;
  EXPECT_EQ(ui::readPreferenceXml(file("missing.xml")), nullptr);
  // Bytes that are not UTF-8 never reach JUCE's decoder.
  auto bad = file("bad.xml");
  const char bytes[] = {'<', 'a', ' ', 'b', '=', '"', '\xc0', '\xaf', '"', '/', '>'};
  bad.replaceWithData(bytes, sizeof(bytes));
  EXPECT_EQ(ui::readPreferenceXml(bad), nullptr);
}

TEST_F(PreferenceFilesTest, AFifoInPlaceOfAFileReadsAsNoneAtOnce) {
  const auto fifo = folder.path() / "appearance.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return ui::readAppearancePreference(file("appearance.xml")); });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked reader so the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ADD_FAILURE() << "the reader waited for a writer";
    reading.wait();
    if (writer >= 0)
      ::close(writer);
    return;
  }
  EXPECT_EQ(reading.get(), Appearance::Dark);
  // A link to a regular file still reads.
  write("real.xml", "<SorvaneAppearance version=\"1\" theme=\"Retro\"/>");
  std::filesystem::create_symlink(folder.path() / "real.xml", folder.path() / "link.xml");
  EXPECT_EQ(ui::readAppearancePreference(file("link.xml")), Appearance::Retro);
}

TEST_F(PreferenceFilesTest, AppearanceNeedsVersionOneAndAnExactThemeName) {
  const std::pair<const char*, Appearance> cases[] = {
      {"<SorvaneAppearance version=\"1\" theme=\"Light\"/>", Appearance::Light},
      {"<sorvaneappearance version=\"1\" theme=\"Studio\"/>", Appearance::Studio},
      {"<SorvaneAppearance version=\"1\" theme=\"light\"/>", Appearance::Dark},
      {"<SorvaneAppearance version=\"2\" theme=\"Light\"/>", Appearance::Dark},
      {"<SorvaneAppearance theme=\"Retro\"/>", Appearance::Dark},
      {"<Other version=\"1\" theme=\"Retro\"/>", Appearance::Dark},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ui::readAppearancePreference(write("appearance.xml", text)), expected) << text;

  for (auto appearance : {Appearance::Light, Appearance::Retro, Appearance::Studio, Appearance::Dark}) {
    EXPECT_EQ(ui::saveAppearancePreference(appearance, file("sub/appearance.xml")), "");
    EXPECT_EQ(ui::readAppearancePreference(file("sub/appearance.xml")), appearance);
  }
  EXPECT_TRUE(
      file("sub/appearance.xml").loadFileAsString().contains("<SorvaneAppearance version=\"1\" theme=\"Dark\"/>"));
}

TEST_F(PreferenceFilesTest, PadKeysFallBackToTheDefaultRecordAsAWhole) {
  const auto defaults = ui::defaultPadKeyBindings();
  const auto custom = [](const juce::String& preset, const juce::String& attributes) {
    return "<SorvanePadKeys version=\"1\" preset=\"" + preset + "\"><Custom " + attributes + "/></SorvanePadKeys>";
  };
  juce::String all, lacking16, repeated;
  for (int i = 1; i <= 16; ++i) {
    const int key = i <= 9 ? '0' + i : 'a' + i; // letters in lower case
    all << "pad" << i << "=\"" << key << "\" ";
    if (i < 16)
      lacking16 << "pad" << i << "=\"" << key << "\" ";
    repeated << "pad" << i << "=\"" << (i == 16 ? '1' : key) << "\" ";
  }
  const auto read = [&](const juce::String& text) { return ui::readPadKeyBindings(write("pad-keys.xml", text)); };

  auto numpad = read("<SorvanePadKeys version=\"1\" preset=\"Numpad\"/>");
  EXPECT_EQ(numpad.preset, PadKeyLayout::Numpad);
  EXPECT_EQ(numpad.keys, defaults.keys) << "Numpad without a Custom child keeps the Current keys as custom keys";
  EXPECT_EQ(read("<SorvanePadKeys version=\"1\" preset=\"Custom\"/>"), defaults);

  const auto mine = read(custom("Custom", all));
  EXPECT_EQ(mine.preset, PadKeyLayout::Custom);
  EXPECT_EQ(mine.keys[9], 'A' + 10) << "letters are upper-cased";
  EXPECT_EQ(read(custom("Wide", lacking16)), defaults);
  EXPECT_EQ(read(custom("Custom", repeated)), defaults);
  EXPECT_EQ(read(custom("custom", all)), defaults);
  EXPECT_EQ(read("<SorvanePadKeys version=\"2\" preset=\"Wide\"/>"), defaults);

  // Round trip, and a refused save leaves the file as it was.
  EXPECT_EQ(ui::savePadKeyBindings(mine, file("pad-keys.xml")), "");
  EXPECT_EQ(ui::readPadKeyBindings(file("pad-keys.xml")), mine);
  const auto before = file("pad-keys.xml").loadFileAsString();
  auto broken = mine;
  broken.keys[5] = broken.keys[2];
  EXPECT_EQ(ui::savePadKeyBindings(broken, file("pad-keys.xml")),
            ui::padKeyName(broken.keys[2]) + " is already assigned to pad 3.");
  EXPECT_EQ(file("pad-keys.xml").loadFileAsString(), before);
  auto numpadSaved = ui::defaultPadKeyBindings();
  numpadSaved.preset = PadKeyLayout::Numpad;
  ui::savePadKeyBindings(numpadSaved, file("numpad.xml"));
  EXPECT_TRUE(file("numpad.xml").loadFileAsString().contains("pad5=\"81\"")) << "custom keys are always written";
}

TEST_F(PreferenceFilesTest, StartupFlagReadsJuceBooleans) {
  const std::pair<const char*, bool> cases[] = {
      {"<SorvaneStartup alwaysStartEmpty=\"1\"/>", true},
      {"<SorvaneStartup alwaysStartEmpty=\"yes\"/>", true},
      {"<SorvaneStartup alwaysStartEmpty=\"0\"/>", false},
      {"<SorvaneStartup alwaysStartEmpty=\"no\"/>", false},
      {"<SorvaneStartup/>", false},
      {"<Startup alwaysStartEmpty=\"1\"/>", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ui::readAlwaysStartEmpty(write("startup.xml", text)), expected) << text;
  EXPECT_EQ(ui::saveStartupPreference(true, file("startup.xml")), "");
  EXPECT_TRUE(ui::readAlwaysStartEmpty(file("startup.xml")));
}

TEST_F(PreferenceFilesTest, WritersReportAFolderThatCannotBeMade) {
  write("plain-file", "not a folder");
  const auto message = ui::saveAppearancePreference(Appearance::Light, file("plain-file/appearance.xml"));
  EXPECT_NE(message, "");
  EXPECT_EQ(ui::saveStartupPreference(false, file("plain-file/startup.xml")), message);
}

TEST_F(PreferenceFilesTest, DefaultFilesLiveInTheConfigFolder) {
  const juce::String config = std::getenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ui::appearancePreferenceFile().getFullPathName(),
            juce::File(config).getChildFile("Sorvane/appearance.xml").getFullPathName());
  EXPECT_EQ(ui::saveStartupPreference(true, {}), "");
  EXPECT_TRUE(ui::readAlwaysStartEmpty({}));
  EXPECT_TRUE(ui::startupPreferenceFile().existsAsFile());
}

} // namespace
} // namespace sorvane::test
