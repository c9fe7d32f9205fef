#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"
#include "decoding/FactoryKits.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {
namespace {

// Four empty pads.
std::unique_ptr<juce::Drawable> emptyKitIcon(juce::Colour colour) {
  juce::Image image(juce::Image::ARGB, 20, 20, true);
  juce::Graphics g(image);
  g.setColour(colour);
  for (const auto& corner : {juce::Point<float>(3, 3), {11, 3}, {3, 11}, {11, 11}})
    g.drawRoundedRectangle(corner.x, corner.y, 6.0f, 6.0f, 1.0f, 1.0f);
  auto icon = std::make_unique<juce::DrawableImage>();
  icon->setImage(image);
  return icon;
}

// The box's own setText selects an item of that text: a factory kit's name
// would tick its item and a second choice of the same kit would change
// nothing. The text goes to the box's label instead, with no item chosen.
void showUnchosen(juce::ComboBox& box, const juce::String& text) {
  box.setSelectedId(0, juce::dontSendNotification);
  for (auto* child : box.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child)) {
      label->setText(text, juce::dontSendNotification);
      return;
    }
  box.setText(text, juce::dontSendNotification);
}

} // namespace

void AppWorkspace::initialiseFactoryControls() {
  kitLabel.setText("KIT", juce::dontSendNotification);
  ui::setThemeColour(kitLabel, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  kitChooser.setTitle("Factory drum kit");
  kitChooser.setTooltip("Choose a complete 16-pad kit or Empty to start your own. Your controller mapping is kept. "
                        "Save or discard any changed project before switching kits.");
  fillKitChooser();
  kitChooser.onChange = [this] { kitChosen(); };
  for (auto* component : std::initializer_list<juce::Component*>{&kitLabel, &kitChooser}) {
    addAndMakeVisible(*component);
    component->addKeyListener(this);
  }
  refreshKitChooser();
}

void AppWorkspace::fillKitChooser() {
  kitChooserAppearance = static_cast<int>(ui::currentAppearance());
  kitChooser.clear(juce::dontSendNotification);
  auto& menu = *kitChooser.getRootMenu();
  const auto kits = factoryKits();
  menu.addItem(juce::PopupMenu::Item("Empty")
                   .setID(static_cast<int>(kits.size()) + 1)
                   .setImage(emptyKitIcon(ui::currentAppearanceColour(juce::Colour(0xffbec9d5)))));
  kitChooser.addSeparator();
  for (std::size_t index = 0; index < kits.size(); ++index)
    kitChooser.addItem(juce::String::fromUTF8(kits[index].name.data(), static_cast<int>(kits[index].name.size())),
                       static_cast<int>(index) + 1);
}

void AppWorkspace::kitChosen() {
  const int id = kitChooser.getSelectedId();
  refreshKitChooser();
  const auto count = static_cast<int>(factoryKits().size());
  if (id == count + 1)
    newProject();
  else if (id >= 1 && id <= count)
    loadFactoryKit(static_cast<std::uint64_t>(id - 1));
}

void AppWorkspace::refreshKitChooser() {
  // The icon takes the colours of the appearance the menu opens in.
  if (kitChooserAppearance != static_cast<int>(ui::currentAppearance()))
    fillKitChooser();
  showUnchosen(kitChooser,
               workspace::kitChooserText(kitSession.state()->kit.name(), kitSession.document().hasUnsavedChanges()));
  // The kit replaces the project as New Project does.
  kitChooser.setEnabled(
      workspace::projectCommandAllowed(workspace::ProjectCommand::newProject, projectCommandContext()));
}

} // namespace sorvane::prototype
