/*
 * Builds the project popup menu and the icon beside each entry. makeProjectMenu adds the entries
 * in display order and asks projectMenuIcon for each picture, which comes from createMenuIcon or
 * is drawn here as line art on a transparent image. The drawn icons hold finished pixels, so a
 * change of appearance shows only in a menu built afterwards.
 */
#include "app/ui/ProjectMenu.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/MenuIcons.h"

namespace sorvane::ui {
namespace {

constexpr float lineWidth = 1.35f;

void stroke(juce::Graphics& g, std::initializer_list<juce::Line<float>> lines) {
  for (const auto& line : lines)
    g.drawLine(line, lineWidth);
}

void drawDisk(juce::Graphics& g) {
  g.drawRoundedRectangle(3.0f, 3.0f, 14.0f, 14.0f, 1.5f, lineWidth);
  g.drawRect(juce::Rectangle<float>(6.0f, 3.0f, 8.0f, 5.0f), lineWidth);
  g.drawRect(juce::Rectangle<float>(6.0f, 11.0f, 8.0f, 6.0f), lineWidth);
}

} // namespace

juce::Image projectMenuIcon(int item) {
  const auto colour = currentAppearanceColour(juce::Colour(0xffbec9d5));
  switch (item) {
  case projectOpenItem:
    return createMenuIcon(MenuIcon::folderPlus, colour);
  case projectCollectItem:
    return createMenuIcon(MenuIcon::twoSheets, colour);
  case projectExportEditedItem:
    return createMenuIcon(MenuIcon::exportTray, colour);
  default:
    break;
  }
  // The last argument clears the pixels to transparent, so an item that matches no case gives a
  // blank icon. The shapes below use coordinates of a 20 x 20 image and do not scale with
  // menuIconSize.
  juce::Image image(juce::Image::ARGB, menuIconSize, menuIconSize, true);
  juce::Graphics g(image);
  g.setColour(colour);
  switch (item) {
  case projectNewItem:
    g.drawRoundedRectangle(4.0f, 2.5f, 12.0f, 15.0f, 1.5f, lineWidth);
    stroke(g, {{7.0f, 10.0f, 13.0f, 10.0f}, {10.0f, 7.0f, 10.0f, 13.0f}});
    break;
  case projectSaveItem:
    drawDisk(g);
    break;
  case projectSaveAsItem:
    drawDisk(g);
    // The badge covers the disk's corner in the menu's own background.
    g.setColour(currentAppearanceColour(juce::Colour(0xff111319)));
    // The circle spans 11 to 20 on both axes, which puts its centre at 15.5, where the two lines
    // of the plus cross.
    g.fillEllipse(11.0f, 11.0f, 9.0f, 9.0f);
    g.setColour(colour);
    stroke(g, {{12.0f, 15.0f, 19.0f, 15.0f}, {15.5f, 11.5f, 15.5f, 18.5f}});
    break;
  case projectLocateItem:
    g.drawEllipse(3.0f, 3.0f, 10.0f, 10.0f, lineWidth);
    stroke(g, {{12.0f, 12.0f, 17.0f, 17.0f}});
    break;
  default:
    break;
  }
  return image;
}

juce::PopupMenu makeProjectMenu(const std::array<bool, 7>& enabled) {
  juce::PopupMenu menu;
  const auto add = [&](int item, const char* text) {
    juce::PopupMenu::Item entry(text);
    entry.itemID = item;
    // Item values start at 1 and the array at 0: projectSaveItem is 3 and reads enabled[2]. An
    // added item needs a larger array as well. Zero stays free because a popup menu returns it
    // when dismissed.
    entry.isEnabled = enabled[static_cast<std::size_t>(item - 1)];
    auto icon = std::make_unique<juce::DrawableImage>();
    icon->setImage(projectMenuIcon(item));
    entry.image = std::move(icon);
    menu.addItem(std::move(entry));
  };
  add(projectNewItem, "New");
  add(projectOpenItem, "Open...");
  menu.addSeparator();
  add(projectSaveItem, "Save");
  add(projectSaveAsItem, "Save As...");
  add(projectCollectItem, "Collect project and samples...");
  add(projectLocateItem, "Locate sounds...");
  menu.addSeparator();
  add(projectExportEditedItem, "Export edited samples (WAV)...");
  return menu;
}

} // namespace sorvane::ui
