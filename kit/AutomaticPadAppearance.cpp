/*
 * Picks a pad's icon and default look from a sound's file name. The name is stripped of folders
 * and extension, cut into letter runs, and each run is looked up whole in a fixed keyword table.
 * The first drum word decides at once; otherwise the first instrument word does, and a name with
 * neither gets the sample icon.
 */
#include "kit/AutomaticPadAppearance.h"

#include "kit/DefaultPadAppearance.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::domain {
namespace {

// The order matters: kick to percussion must stay one unbroken range, because
// automaticPadAppearance tests for drums by comparing against its two ends. 0 is left free to mean
// no match.
constexpr std::uint8_t kick = 1, snare = 2, hiHat = 3, cymbal = 4, tom = 5, clap = 6, percussion = 7, sample = 8,
                       vox = 9, bass = 10, keys = 11, guitar = 12, synth = 13, fx = 14;

// Keywords must be lowercase, since only the token is folded when the two are compared. The size
// must follow the entries: too small fails to compile, too large leaves empty entries with icon 0.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 63> keywords{{
    {"kick", kick},
    {"kicks", kick},
    {"bd", kick},
    {"bassdrum", kick},
    {"snare", snare},
    {"snares", snare},
    {"sd", snare},
    {"rim", snare},
    {"rimshot", snare},
    {"sidestick", snare},
    {"hat", hiHat},
    {"hats", hiHat},
    {"hihat", hiHat},
    {"hihats", hiHat},
    {"hh", hiHat},
    {"chh", hiHat},
    {"ohh", hiHat},
    {"closedhat", hiHat},
    {"openhat", hiHat},
    {"closedhihat", hiHat},
    {"openhihat", hiHat},
    {"crash", cymbal},
    {"ride", cymbal},
    {"cymbal", cymbal},
    {"cymbals", cymbal},
    {"splash", cymbal},
    {"tom", tom},
    {"toms", tom},
    {"lowtom", tom},
    {"hightom", tom},
    {"floortom", tom},
    {"clap", clap},
    {"claps", clap},
    {"handclap", clap},
    {"perc", percussion},
    {"percussion", percussion},
    {"shaker", percussion},
    {"tambourine", percussion},
    {"tamb", percussion},
    {"cowbell", percussion},
    {"conga", percussion},
    {"bongo", percussion},
    {"clave", percussion},
    {"claves", percussion},
    {"woodblock", percussion},
    {"vox", vox},
    {"vocal", vox},
    {"vocals", vox},
    {"voice", vox},
    {"bass", bass},
    {"subbass", bass},
    {"keys", keys},
    {"piano", keys},
    {"keyboard", keys},
    {"organ", keys},
    {"guitar", guitar},
    {"gtr", guitar},
    {"synth", synth},
    {"synthesizer", synth},
    {"fx", fx},
    {"sfx", fx},
    {"effect", fx},
    {"effects", fx},
}};

constexpr bool isUpper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}
constexpr bool isLower(char c) noexcept {
  return c >= 'a' && c <= 'z';
}
constexpr char lower(char c) noexcept {
  return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view token, std::string_view keyword) noexcept {
  if (token.size() != keyword.size())
    return false;
  for (std::size_t i = 0; i < token.size(); ++i)
    if (lower(token[i]) != keyword[i])
      return false;
  return true;
}

// Runs of ASCII letters; a lowercase letter followed by an uppercase one
// also splits ("HiHat" is "Hi" and "Hat", "HIHAT" stays whole).
std::vector<std::string_view> letterTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  // Runs one step past the end, where the NUL stands in for a non-letter and closes a token that
  // reaches the end of the text.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    const bool letter = isUpper(c) || isLower(c);
    // An open token means i is at least 1, so text[i - 1] is in range. At a case split the same
    // letter then opens the next token, as start has just been reset.
    if (start != std::string_view::npos && (!letter || (isUpper(c) && isLower(text[i - 1])))) {
      tokens.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    }
    if (letter && start == std::string_view::npos)
      start = i;
  }
  return tokens;
}

} // namespace

std::uint8_t padIconForKeyword(std::string_view token) noexcept {
  for (const auto& [keyword, icon] : keywords)
    if (equalsIgnoringCase(token, keyword))
      return icon;
  return 0;
}

PadAppearance automaticPadAppearance(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  // Only the last dot counts: "kick.v2.wav" becomes "kick.v2", and ".wav" becomes empty and takes
  // the fallback.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
    name = name.substr(0, dot);
  const PadAppearance fallback{0, sample};
  if (name.empty())
    return fallback;

  bool afterBass = false;
  std::uint8_t instrument = 0;
  for (const auto token : letterTokens(name)) {
    // "Bass Drum 01.wav" gives "Bass" and "Drum": the first is noted as an instrument, the second
    // turns the result into a kick.
    if (afterBass && equalsIgnoringCase(token, "drum"))
      return ui::defaultPadAppearanceForIcon(kick);
    const auto icon = padIconForKeyword(token);
    if (icon >= kick && icon <= percussion)
      return ui::defaultPadAppearanceForIcon(icon);
    // Kept rather than returned, as a later drum word still wins: "Synth Snare" is a snare, "Synth
    // Bass" a synth.
    if (instrument == 0)
      instrument = icon;
    // Set anew for each token, so "drum" must come directly after "bass"; "Bass Loop Drum" stays a
    // bass.
    afterBass = equalsIgnoringCase(token, "bass");
  }
  return instrument != 0 ? ui::defaultPadAppearanceForIcon(instrument) : fallback;
}

} // namespace sorvane::domain
