#include "app/InstrumentView.h"

namespace sorvane::ui {

InstrumentView::InstrumentView() : contextHelp(this, 850) {
  setLookAndFeel(&lookAndFeel);
  setSize(defaultWidth, defaultHeight);
}

InstrumentView::~InstrumentView() {
  setLookAndFeel(nullptr);
}

void InstrumentView::paint(juce::Graphics& g) {
  g.fillAll(currentAppearanceColour(juce::Colour(0xff111319)));
}

} // namespace sorvane::ui
