/*
 * Holds the constant tables from which factory sounds get their file names, display names and
 * icons. They are tied together by position alone: a zero-based kit index and a zero-based pad
 * index mean the same kit and pad in each table. Inserting or reordering an entry in one table
 * therefore requires the same change in the others.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sorvane::prototype::factory_table {

// The fixed texts of the six factory kits and their sixteen pads, shared by
// the catalogue and the build-time generator of the sounds.

struct KitRow {
  // Becomes the prefix of the kit's sound file names, so changing it requires renaming the bundled
  // sounds too.
  std::string_view slug;
  std::string_view name;
  std::string_view description;
};

// The order fixes the kit index, and with it each sound's place in the catalogue, which is 16 *
// kit + pad.
inline constexpr std::array<KitRow, 6> kits{{
    {"modern-trap", "Modern Trap", "Deep 808, sung vocal chops, soft piano and kalimba over crisp drums."},
    {"boom-bap", "Boom Bap", "Dusty drums, finger bass, sung vocal chops, warm piano and tenor sax."},
    {"lo-fi", "Lo-fi", "Tape-soft drums and bass, sung vocal chops, mellow vibes and folk harp."},
    {"house", "House", "Club drums, pluck bass, sung vocal cuts, bright piano and marimba."},
    {"techno", "Techno", "Driven drums, acid bass, sung vocal cuts, hard vibes and tubular bell."},
    {"drum-and-bass", "Drum & Bass", "Tight breaks, growling bass, sung vocal chops, harp chords and alto recorder."},
}};

// The middle part of the file name, by pad: kit 1, pad 8 gives "boom-bap-09-bass.wav".
inline constexpr std::array<std::string_view, 16> soundWords{
    "kick", "snare", "clap",       "rim",        "closed-hat", "open-hat", "vox",     "shaker",
    "bass", "chord", "instrument", "percussion", "cowbell",    "crash",    "vox-alt", "fx"};

// Pad icon codes; pad 11 (index 10) depends on the kit.
inline constexpr std::array<std::uint8_t, 16> padIcons{1, 2, 6, 2, 3, 3, 9, 7, 10, 11, 0, 7, 7, 4, 9, 14};
// Indexed by kit. iconOf reads this for pad index 10, so the 0 at that place in padIcons is not
// used there.
inline constexpr std::array<std::uint8_t, 6> instrumentIcons{11, 8, 12, 11, 11, 8};

// Does no range check: kit must be below 6 and pad below 16. iconOf(2, 10) is 12, while iconOf(2,
// 0) is 1.
inline constexpr std::uint8_t iconOf(std::size_t kit, std::size_t pad) {
  return pad == 10 ? instrumentIcons[kit] : padIcons[pad];
}

// Pad first, then kit, the reverse of iconOf's arguments: displayNames[8][1] is "Finger Bass C".
// The names also become file names on extraction, so they must be valid as such.
inline constexpr std::array<std::array<std::string_view, 6>, 16> displayNames{{
    {"Punch Kick", "Round Kick", "Pillow Kick", "Club Kick", "Drive Kick", "Break Kick"},
    {"Snap Snare", "Dust Snare", "Tape Snare", "909 Snare", "Steel Snare", "Crack Snare"},
    {"Stack Clap", "Room Clap", "Soft Clap", "Club Clap", "Machine Clap", "Snap Clap"},
    {"Wood Rim", "Stick Rim", "Felt Rim", "Sharp Rim", "Metal Rim", "Rim Crack"},
    {"Tick Hat", "Bronze Hat", "Dust Hat", "Disco Hat", "Wire Hat", "Tight Hat"},
    {"Air Hat", "Loose Hat", "Haze Hat", "Open Disco", "Steam Hat", "Break Hat"},
    {"Lift Vox C", "Mine Vox C", "Velvet Hum G", "Up Vox C", "Cut Vox C", "Flip Vox G"},
    {"Fine Shaker", "Seed Shaker", "Brush Shaker", "Hand Shaker", "Metal Shaker", "Fast Shaker"},
    {"Slide 808 C", "Finger Bass C", "Tape Bass C", "Pluck Bass C", "Acid Bass C", "Growl Bass C"},
    {"Night Piano Cm9", "Soul Piano Cm9", "Velvet Vibes Cm9", "Club Piano Cm7", "Metal Vibes Cm", "Harp Haze Cm9"},
    {"Kalimba C", "Tenor Stab C", "Harp Pluck C", "Marimba C", "Tube Bell C", "Air Stab C"},
    {"Glass Perc", "Wood Block", "Soft Block", "Clave", "Pipe Perc", "Bongo Pop"},
    {"Dark Bell", "Low Bell", "Mellow Bell", "Bright Bell", "Iron Bell", "Ride Bell"},
    {"Short Crash", "Dust Crash", "Haze Crash", "Club Crash", "Metal Crash", "Break Crash"},
    {"Air Vox Eb", "Hey Answer", "Soft Vox Eb", "Soul Vox Eb", "Chip Vox Eb", "High Hum Eb"},
    {"Reverse Piano Cm", "Reverse Soul Cm", "Reverse Vibes Cm", "Reverse Club Cm", "Reverse Metal Cm",
     "Reverse Harp Cm"},
}};

} // namespace sorvane::prototype::factory_table
