/*
 * Builds and lays out the About panel: logo and title, three caption and link rows, the FFmpeg
 * notice with two file links, and the two buttons. The constructor sets up the children and ends
 * with setSize, which triggers resized to place them. Closing goes through the enclosing
 * DialogWindow, while the updates button calls the function handed to the constructor. Text and
 * link colours are set through setThemeColour, whereas paint asks for the current appearance's
 * colours at each repaint.
 */
#include "app/ui/AboutContent.h"

#include "app/ui/ThemeColours.h"

#include <algorithm>

namespace sorvane::ui {
namespace {

struct Credit {
  const char* caption;
  const char* text;
  const char* target;
};

// The length must match the captions and links arrays of the class, because the constructor walks
// all three with one index.
constexpr std::array<Credit, 3> credits{{
    {"Made by", "The Sorvane developers", "https://sorvane.example/about"},
    {"Licence", "GNU GPL 3.0 or later", "https://www.gnu.org/licenses/gpl-3.0.html"},
    {"Built with", "JUCE", "https://juce.com"},
}};

void styleLink(juce::HyperlinkButton& link) {
  // The false keeps the font at this size instead of scaling it to the button's height.
  link.setFont(juce::Font(13.0f), false, juce::Justification::centredLeft);
  setThemeColour(link, juce::HyperlinkButton::textColourId, juce::Colour(0xfff0a83a));
  link.setWantsKeyboardFocus(true);
}

// An empty file gives an empty URL instead of one built from an empty path.
juce::URL fileLink(const juce::File& file) {
  return file == juce::File() ? juce::URL() : juce::URL(file);
}

} // namespace

// Works on the path alone and does not check that the folder exists: /opt/app/sorvane gives
// "/opt/app/FFmpeg source and notices".
juce::File AboutContent::ffmpegFolder(const juce::File& executable) {
  if (executable == juce::File())
    return {};
  return executable.getParentDirectory().getChildFile("FFmpeg source and notices");
}

AboutContent::AboutContent(juce::Image logo, std::function<void()> updates) : onUpdates(std::move(updates)) {
  setLookAndFeel(&lookAndFeel);
  logoImage.setImage(logo, juce::RectanglePlacement::centred);
  logoImage.setInterceptsMouseClicks(false, false);
  logoImage.setAccessible(false);
  addAndMakeVisible(logoImage);

  titleLabel.setText("Sorvane 3.7.1", juce::dontSendNotification);
  titleLabel.setFont(juce::Font(25.0f, juce::Font::bold));
  setThemeColour(titleLabel, juce::Label::textColourId, juce::Colour(0xfff3f1ea));
  addAndMakeVisible(titleLabel);
  tagLabel.setText("STABLE RELEASE", juce::dontSendNotification);
  tagLabel.setFont(juce::Font(11.0f, juce::Font::bold));
  setThemeColour(tagLabel, juce::Label::textColourId, juce::Colour(0xfff0a83a));
  addAndMakeVisible(tagLabel);

  for (size_t i = 0; i < credits.size(); ++i) {
    captions[i].setText(credits[i].caption, juce::dontSendNotification);
    captions[i].setFont(juce::Font(13.0f));
    setThemeColour(captions[i], juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    addAndMakeVisible(captions[i]);
    links[i].setButtonText(credits[i].text);
    links[i].setURL(juce::URL(credits[i].target));
    links[i].setTooltip(credits[i].target);
    styleLink(links[i]);
    addAndMakeVisible(links[i]);
  }

  noticeLabel.setText("This software uses libraries from the FFmpeg\nproject under the LGPLv2.1 or later.",
                      juce::dontSendNotification);
  noticeLabel.setFont(juce::Font(13.0f));
  setThemeColour(noticeLabel, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
  addAndMakeVisible(noticeLabel);

  const auto folder = ffmpegFolder(juce::File::getSpecialLocation(juce::File::currentExecutableFile));
  sourceLink.setButtonText("FFmpeg source and build");
  sourceLink.setURL(fileLink(folder));
  licenceLink.setButtonText("LGPLv2.1");
  // An empty folder is passed on as it is, so that no path is built from the licence's file name
  // alone.
  licenceLink.setURL(fileLink(folder == juce::File() ? folder : folder.getChildFile("COPYING.LGPLv2.1")));
  for (auto* link : {&sourceLink, &licenceLink}) {
    styleLink(*link);
    addAndMakeVisible(*link);
  }

  closeButton.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
  // The dialog is looked up at click time because the panel has no parent yet during construction.
  // Outside a DialogWindow the click does nothing.
  closeButton.onClick = [this] {
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
      dialog->exitModalState(0);
  };
  addAndMakeVisible(closeButton);
  updatesButton.setTooltip("Automatic updates, download status and manual checking.");
  updatesButton.onClick = [this] {
    if (onUpdates)
      onUpdates();
  };
  // A build that cannot update offers no "Updates...".
  addChildComponent(updatesButton);
  // Tests the member, since the parameter was moved from in the initialiser list.
  updatesButton.setVisible(onUpdates != nullptr);
  setSize(430, 390);
}

// Members are destroyed before the Component base, so the panel must let go of its lookAndFeel
// member first.
AboutContent::~AboutContent() {
  setLookAndFeel(nullptr);
}

void AboutContent::paint(juce::Graphics& g) {
  g.fillAll(currentAppearanceColour(juce::Colour(0xff111319)));
  g.setColour(currentAppearanceColour(juce::Colour(0xff343943)));
  // In the default size this falls in the 38-pixel gap between the logo, which ends at 90, and the
  // first credit row at 128.
  g.drawHorizontalLine(113, 24.0f, (float)getWidth() - 24.0f);
}

// Carves the area from top to bottom and caps each piece at the space left, so a small panel
// squeezes the lower rows to nothing. At 430 x 390 the inner area is 382 x 342 from (24, 24): the
// credit rows start at 128, 160 and 192, the notice at 232 and the FFmpeg links at 268.
void AboutContent::resized() {
  auto inner = getLocalBounds().reduced(24);
  const int x0 = inner.getX(), y0 = inner.getY(), w = inner.getWidth(), h = inner.getHeight();
  const auto logo = juce::Rectangle<int>(x0, y0, std::min(w, 66), std::min(h, 66));
  logoImage.setBounds(logo);
  // The gap shrinks from 14 towards 0 when little width is left beside the logo. At full size
  // titleX is 24 + 66 + 14 = 104.
  const int titleX = logo.getRight() + std::min(std::max(0, inner.getRight() - logo.getRight()), 14);
  const int titleW = std::max(0, inner.getRight() - titleX);
  const int titleH = std::min(logo.getHeight(), 40);
  titleLabel.setBounds(titleX, y0, titleW, titleH);
  tagLabel.setBounds(titleX, y0 + titleH, titleW, std::min(logo.getHeight() - titleH, 20));

  auto rest = inner.withTrimmedTop(std::min(h, 66));
  rest.removeFromTop(std::min(rest.getHeight(), 38));
  for (size_t i = 0; i < links.size(); ++i) {
    auto row = rest.removeFromTop(std::min(rest.getHeight(), 32));
    captions[i].setBounds(row.removeFromLeft(std::min(w, 82)));
    links[i].setBounds(row);
  }
  rest.removeFromTop(std::min(rest.getHeight(), 8));
  noticeLabel.setBounds(rest.removeFromTop(std::min(rest.getHeight(), 36)));
  auto ffmpegRow = rest.removeFromTop(std::min(rest.getHeight(), 24));
  sourceLink.setBounds(ffmpegRow.removeFromLeft(std::min(w, 225)));
  licenceLink.setBounds(ffmpegRow);

  // The buttons take the bottom 32 pixels but never start above the end of the FFmpeg row. At full
  // size that is max(292, 366 - 32) = 334.
  auto buttons = inner.withTop(std::max(rest.getY(), inner.getBottom() - 32));
  const int closeWidth = std::min(w, 92);
  closeButton.setBounds(buttons.removeFromRight(closeWidth));
  updatesButton.setBounds(inner.getX(), buttons.getY(), std::min(w - closeWidth, 120), buttons.getHeight());
}

} // namespace sorvane::ui
