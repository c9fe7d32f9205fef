/*
 * Looks up an icon's colour in a table indexed by icon code; codes outside 1 to 14 get a
 * value-initialised appearance.
 */
#include "kit/DefaultPadAppearance.h"

namespace sorvane::ui {

domain::PadAppearance defaultPadAppearanceForIcon(std::uint8_t icon) noexcept {
  static constexpr std::uint8_t colours[15] = {0, 1, 2, 4, 5, 6, 8, 3, 7, 8, 6, 2, 1, 7, 5};
  if (icon == 0 || icon > 14)
    return {};
  return domain::PadAppearance{colours[icon], icon};
}

} // namespace sorvane::ui
