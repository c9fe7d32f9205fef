/*
 * Holds one program-wide pair of update callbacks, either of which may be empty, and sends each
 * request to the matching one.
 */
#include "app/ui/UpdateEntry.h"

#include "app/ui/AlertDialog.h"

namespace sorvane::ui {

UpdateEntry& updateEntry() {
  // Built on the first call, so it exists whenever another file's code fills it.
  static UpdateEntry entry;
  return entry;
}

void showUpdates(bool interactive, juce::Component* associated) {
  auto& entry = updateEntry();
  if (!interactive) {
    if (entry.automaticCheck)
      entry.automaticCheck();
    return;
  }
  if (entry.showDialog) {
    entry.showDialog();
    return;
  }
  showAlertDialog(juce::MessageBoxOptions()
                      .withTitle("Sorvane Updates")
                      .withMessage("Updates are not set up in this build.")
                      .withButton("OK")
                      .withAssociatedComponent(associated),
                  [](int) {});
}

} // namespace sorvane::ui
