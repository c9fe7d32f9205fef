#pragma once

#include "app/ui/SorvaneLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace sorvane::ui {

// The About dialog's content: name and version, credits, the FFmpeg notice
// with links to the sources shipped beside the program, Close and, given a
// way to reach the update client, Updates...
class AboutContent : public juce::Component {
public:
  AboutContent(juce::Image logo, std::function<void()> onUpdates);
  ~AboutContent() override;

  // The folder of FFmpeg sources and notices beside the executable; none
  // when the program's path cannot be read.
  static juce::File ffmpegFolder(const juce::File& executable);

  void paint(juce::Graphics&) override;
  void resized() override;

  juce::TextButton& close() { return closeButton; }
  juce::TextButton& updates() { return updatesButton; }
  juce::HyperlinkButton& ffmpegSource() { return sourceLink; }
  juce::HyperlinkButton& licence() { return licenceLink; }
  juce::Label& title() { return titleLabel; }

private:
  SorvaneLookAndFeel lookAndFeel;
  juce::ImageComponent logoImage;
  juce::Label titleLabel, tagLabel;
  std::array<juce::Label, 3> captions;
  std::array<juce::HyperlinkButton, 3> links;
  juce::Label noticeLabel;
  juce::HyperlinkButton sourceLink, licenceLink;
  juce::TextButton closeButton{"Close"};
  juce::TextButton updatesButton{"Updates..."};
  std::function<void()> onUpdates;
};

} // namespace sorvane::ui
