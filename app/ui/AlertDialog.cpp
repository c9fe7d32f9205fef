/*
 * Creates modal alert boxes whose button results, shortcuts, focus order and colours follow from
 * the order of the button texts. showAlertDialog collects the texts, gets the keys from
 * alertButtonKeys, adds the buttons and then styles them with the first one as primary. The dialog
 * then runs modally without blocking, and the chosen result reaches the callback when it closes.
 */
#include "app/ui/AlertDialog.h"

#include "app/ui/ThemeColours.h"

namespace sorvane::ui {

AlertDialog::AlertDialog(const juce::String& title, const juce::String& message, juce::Component* associatedComponent)
    : juce::AlertWindow(title, message, juce::MessageBoxIconType::NoIcon, associatedComponent) {
  setLookAndFeel(&lookAndFeel);
  setAlwaysOnTop(true);
}

// The lookAndFeel member dies before the AlertWindow base, so it has to be detached here.
AlertDialog::~AlertDialog() {
  setLookAndFeel(nullptr);
}

void applyStandardButtonStyle(juce::Button& button) {
  button.getProperties().set("quiet", false);
  setThemeColour(button, juce::TextButton::buttonColourId, juce::Colour(0xff303744));
  setThemeColour(button, juce::TextButton::textColourOffId, juce::Colour(0xfff3f1ea));
}

void applyPrimaryButtonStyle(juce::Button& button) {
  setThemeColour(button, juce::TextButton::buttonColourId, juce::Colour(0xfff0a83a));
  setThemeColour(button, juce::TextButton::textColourOffId, juce::Colour(0xff111319));
}

std::vector<juce::TextButton*> AlertDialog::buttons() const {
  std::vector<juce::TextButton*> found;
  for (auto* child : getChildren())
    if (auto* button = dynamic_cast<juce::TextButton*>(child))
      found.push_back(button);
  return found;
}

// Focus numbers run through the text editors first, then the primary button, then the others in
// their existing order. If no text matches, every button gets the standard style.
void AlertDialog::applyButtonStyles(const juce::String& primaryText) {
  int order = 1;
  for (auto* child : getChildren())
    if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
      editor->setExplicitFocusOrder(order++);
  const auto all = buttons();
  juce::Button* primary = nullptr;
  // The first match wins; a later button with the same text is styled as a standard one.
  for (auto* button : all)
    if (primary == nullptr && button->getButtonText() == primaryText)
      primary = button;
  if (primary != nullptr) {
    applyPrimaryButtonStyle(*primary);
    primary->setExplicitFocusOrder(order++);
  }
  for (auto* button : all) {
    if (button != primary) {
      button->setExplicitFocusOrder(order++);
      applyStandardButtonStyle(*button);
    }
    button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
  }
}

// For "Save", "Discard", "Cancel" the results are 1, 2, 0 with shortcuts s, d and Escape. For
// "Save", "Cancel" they are 1 and 0, with s or Return and c or Escape. A single button gives 0 on
// Return or Escape.
std::vector<AlertButtonKeys> alertButtonKeys(const juce::StringArray& texts) {
  const int n = texts.size();
  std::vector<AlertButtonKeys> keys(static_cast<std::size_t>(n));
  // An empty text gives 0, which means no shortcut.
  const auto letter = [](const juce::String& text) {
    return text.isEmpty() ? 0 : (int)juce::CharacterFunctions::toLowerCase(text[0]);
  };
  const int firstKey = n > 0 ? letter(texts[0]) : 0;
  for (int i = 0; i < n; ++i) {
    auto& key = keys[static_cast<std::size_t>(i)];
    const bool last = i == n - 1;
    key.result = last ? 0 : i + 1;
    // No letter goes to the last of three buttons, nor to a later button that starts with the
    // first button's letter, as the first one keeps it.
    if (n == 1)
      key.firstShortcut = juce::KeyPress::returnKey;
    else if (!(n == 3 && last) && !(i > 0 && letter(texts[i]) == firstKey))
      key.firstShortcut = letter(texts[i]);
    if (last)
      key.secondShortcut = juce::KeyPress::escapeKey;
    else if (i == 0 && n == 2)
      key.secondShortcut = juce::KeyPress::returnKey;
  }
  return keys;
}

void showAlertDialog(const juce::MessageBoxOptions& options, std::function<void(int)> callback) {
  auto* associated = options.getAssociatedComponent();
  if (associated == nullptr)
    return;
  // No owner is kept: the last argument of enterModalState makes the dialog delete itself once
  // dismissed.
  auto* dialog = new AlertDialog(options.getTitle(), options.getMessage(), associated);
  juce::StringArray texts;
  for (int i = 0; i < options.getNumButtons(); ++i)
    texts.add(options.getButtonText(i));
  const auto keys = alertButtonKeys(texts);
  for (int i = 0; i < texts.size(); ++i) {
    const auto& key = keys[static_cast<std::size_t>(i)];
    dialog->addButton(texts[i], key.result,
                      key.firstShortcut != 0 ? juce::KeyPress(key.firstShortcut) : juce::KeyPress(),
                      key.secondShortcut != 0 ? juce::KeyPress(key.secondShortcut) : juce::KeyPress());
  }
  const auto added = dialog->buttons();
  for (std::size_t i = 0; i < added.size(); ++i)
    added[i]->setExplicitFocusOrder(static_cast<int>(i) + 1);
  // The primary button is found by its text, so this has to follow the addButton loop.
  if (!texts.isEmpty())
    dialog->applyButtonStyles(texts[0]);
  dialog->enterModalState(true, juce::ModalCallbackFunction::create([callback = std::move(callback)](int result) {
                            if (callback)
                              callback(result);
                          }),
                          true);
}

} // namespace sorvane::ui
