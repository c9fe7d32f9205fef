/*
 * Chooses a pad's icon and colour for a newly named sound, replacing values that are unset or
 * still equal what the previous sound gave, and keeping the others.
 */
#include "workspace/AutomaticPadIcons.h"

#include "decoding/FactoryKits.h"
#include "kit/AutomaticPadAppearance.h"

#include <string>

namespace sorvane::workspace_state {

domain::PadAppearance assignAutomaticPadIcons(const State& previous, int pad, std::string_view newName) {
  const auto index = static_cast<std::size_t>(pad);
  auto result = previous.kit.pad(index).appearance();
  // Drops a backslash path: "kits\snare.wav" becomes "snare.wav".
  if (const auto slash = newName.find_last_of('\\'); slash != std::string_view::npos)
    newName.remove_prefix(slash + 1);
  const auto fresh = domain::automaticPadAppearance(newName);

  domain::PadAppearance old;
  bool oldDerived = false;
  const auto& slot = previous.samples[index];
  if (const auto factory = slot ? prototype::factorySoundIcon(slot->source) : std::nullopt) {
    old = *factory;
    oldDerived = true;
  } else {
    const std::string oldName = slot ? slot->displayName.toStdString() : std::string();
    old = domain::automaticPadAppearance(oldName);
    oldDerived = !oldName.empty();
  }

  // Icon and colour are judged separately, so a hand-picked colour survives while the icon follows
  // the new name. Zero counts as unset.
  if (result.icon == 0 || (oldDerived && result.icon == old.icon))
    result.icon = fresh.icon;
  if (result.colour == 0 || (oldDerived && result.colour == old.colour))
    result.colour = fresh.colour;
  return result;
}

} // namespace sorvane::workspace_state
