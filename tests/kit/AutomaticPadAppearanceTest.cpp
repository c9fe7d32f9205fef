/*
 * Pins how a pad's icon and colour follow from its sample's file name. The first test fixes the
 * keyword lookup for single tokens, the second the whole path from file name to appearance, where
 * tokens are joined and ranked. Icon 8 stands in no keyword row, because it is what a name without
 * a keyword receives.
 */
#include "kit/AutomaticPadAppearance.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::domain {
namespace {

TEST(AutomaticPadAppearance, EveryKeywordNamesItsIconWholeAndInAnyCase) {
  const std::pair<std::uint8_t, std::vector<std::string>> table[] = {
      {1, {"kick", "kicks", "bd", "bassdrum"}},
      {2, {"snare", "snares", "sd", "rim", "rimshot", "sidestick"}},
      {3, {"hat", "hats", "hihat", "hihats", "hh", "chh", "ohh", "closedhat", "openhat", "closedhihat", "openhihat"}},
      {4, {"crash", "ride", "cymbal", "cymbals", "splash"}},
      {5, {"tom", "toms", "lowtom", "hightom", "floortom"}},
      {6, {"clap", "claps", "handclap"}},
      {7,
       {"perc", "percussion", "shaker", "tambourine", "tamb", "cowbell", "conga", "bongo", "clave", "claves",
        "woodblock"}},
      {9, {"vox", "vocal", "vocals", "voice"}},
      {10, {"bass", "subbass"}},
      {11, {"keys", "piano", "keyboard", "organ"}},
      {12, {"guitar", "gtr"}},
      {13, {"synth", "synthesizer"}},
      {14, {"fx", "sfx", "effect", "effects"}},
  };
  // Counted so that a word dropped from the table above fails the test instead of going unnoticed.
  std::size_t count = 0;
  for (const auto& [icon, words] : table) {
    for (const auto& word : words) {
      ++count;
      EXPECT_EQ(padIconForKeyword(word), icon) << word;
      std::string upper = word;
      // Holds only for the letters a to z, so a table word with a digit or hyphen would be garbled
      // here.
      for (auto& c : upper)
        c = static_cast<char>(c - 'a' + 'A');
      EXPECT_EQ(padIconForKeyword(upper), icon) << upper;
      // Only whole tokens: one letter more or less is no keyword.
      EXPECT_EQ(padIconForKeyword(word + "x"), 0) << word;
    }
  }
  EXPECT_EQ(count, 63u);
  // Zero means no keyword. "drum" alone is none, though "bassdrum" is one.
  for (const char* none : {"", "sample", "loop", "drum", "kíck"})
    EXPECT_EQ(padIconForKeyword(none), 0) << none;
}

TEST(AutomaticPadAppearance, FileNamesGiveTheirIconWithItsColour) {
  struct Case {
    const char* name;
    // Colour comes first and icon second: "Vocal Synth.wav" expects {8, 9}, and 9 is the icon of
    // "vocal" above.
    PadAppearance expected;
  };
  // Neighbouring tokens can join into one keyword: "Bass_Drum" gives icon 1 as "bassdrum", not the
  // 10 of "bass". The folder has to go before the extension, since cutting "snare.folder/loop" at
  // its dot first would leave "snare" and icon 2.
  const Case cases[] = {
      {"C:\\Samples\\808 Kick.wav", {1, 1}}, // Kick in Coral
      {"/home/me/Samples/808 Kick.wav", {1, 1}},
      {"BassDrum_01.wav", {1, 1}},
      {"Bass_Drum.wav", {1, 1}},
      {"bassdrum.wav", {1, 1}},
      {"Synth Snare.wav", {2, 2}}, // a drum kind wins wherever it stands
      {"Vocal Synth.wav", {8, 9}}, // the first instrument kind
      {"OpenHiHat.aif", {4, 3}},   // "Open", "Hi", "Hat"
      {"HIHAT.wav", {4, 3}},
      {"kicks.wav", {1, 1}},
      {"Sub Bass.wav", {6, 10}},
      {"Loop 120.wav", {0, 8}}, // no keyword: Sample with the automatic colour
      {".wav", {0, 8}},
      {"", {0, 8}},
      {"snare.folder/loop", {0, 8}}, // only the file name counts
      {"kick.v2.wav", {1, 1}},       // the last dot cuts
  };
  for (const auto& c : cases) {
    const auto appearance = automaticPadAppearance(c.name);
    EXPECT_EQ(appearance.icon, c.expected.icon) << c.name;
    EXPECT_EQ(appearance.colour, c.expected.colour) << c.name;
  }
}

} // namespace
} // namespace sorvane::domain
