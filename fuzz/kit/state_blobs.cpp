// Arbitrary bytes into the kit, project and controller-profile blob readers.
// Whatever decodes must encode again and decode to the same value.

#include "kit/ControllerProfileState.h"
#include "kit/KitStateCodec.h"
#include "kit/ProjectState.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace sorvane::state;

// The three readers get the same bytes independently, so a refusal by one does not stop the
// others.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto kit = decodeKitState(bytes)) {
    // The new bytes are not compared with the input, only the values decoded from each. An input
    // that is accepted but encoded differently therefore passes.
    const auto again = encodeKitState(kit.value().kit);
    if (!again)
      std::abort();
    const auto back = decodeKitState(again.value());
    // The test for a failed decode comes first, so value() is reached only when there is a value.
    if (!back || !back.value().kit.sameContent(kit.value().kit))
      std::abort();
  }

  if (auto project = decodeProjectState(bytes)) {
    const auto again = encodeProjectState(project.value().state);
    if (!again)
      std::abort();
    const auto back = decodeProjectState(again.value());
    if (!back || !back.value().state.kit.sameContent(project.value().state.kit) ||
        back.value().state.controllerBinding != project.value().state.controllerBinding ||
        !(back.value().state.selectedPad == project.value().state.selectedPad))
      std::abort();
  }

  if (auto profile = decodeControllerProfile(bytes)) {
    const auto again = encodeControllerProfile(profile.value());
    if (!again)
      std::abort();
    const auto back = decodeControllerProfile(again.value());
    // A profile must match as a whole, while kits go through sameContent. The revision computed
    // afterwards is thrown away: the call is there to run that code on each accepted profile.
    if (!back || !(back.value() == profile.value()))
      std::abort();
    (void)controllerProfileRevision(profile.value().profile);
  }
  return 0;
}
