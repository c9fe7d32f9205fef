/*
 * Builds a copy of an edit that keeps trim, reverse, effects and equalizer and sets the live
 * playback settings to neutral.
 */
#include "engine/EffectsBedSettings.h"

namespace sorvane::engine {

domain::SampleEditSettings effectsBedSettings(const domain::SampleEditSettings& edit) {
  return domain::SampleEditSettings(edit.trimStart, edit.trimEnd, 0, 0, 0, edit.reverse, 0, false, edit.effects, 1000,
                                    edit.equalizer, static_cast<std::uint8_t>(domain::StretchEngine::Orlith));
}

} // namespace sorvane::engine
