/*
 * Lays out the sampler page by cutting one content rectangle into a header, a transport row and a
 * band shared by the waveform and two rows of cue pads. The small helpers cut a slice and leave
 * the rest in the caller's rectangle, so the order of calls sets the positions, and a call whose
 * result is dropped makes a gap. Some controls sit at fixed offsets inside a slice instead. The
 * visible peaks are rebuilt last, once the waveform area is known.
 */
#include "sampler/view/SamplerView.h"

namespace sorvane::prototype {

namespace {

// Takes up to `amount` from one side of `area`, leaving the rest there.
juce::Rectangle<int> takeRight(juce::Rectangle<int>& area, int amount) {
  // Asking for 38 when 20 are left gives 20 and leaves an empty rectangle.
  return area.removeFromRight(std::min(amount, area.getWidth()));
}
juce::Rectangle<int> takeLeft(juce::Rectangle<int>& area, int amount) {
  return area.removeFromLeft(std::min(amount, area.getWidth()));
}
juce::Rectangle<int> takeTop(juce::Rectangle<int>& area, int amount) {
  return area.removeFromTop(std::min(amount, area.getHeight()));
}

} // namespace

void SamplerView::resized() {
  const int x0 = 18, y0 = 12;
  const int contentWidth = std::max(0, getWidth() - 36);
  const int contentHeight = std::max(0, getHeight() - 24);
  // The margins take 36, so a view 965 wide is narrow and one 966 wide is not. The transport row
  // then uses shorter captions.
  narrowLayout = contentWidth < 930;
  juce::Rectangle<int> content(x0, y0, contentWidth, contentHeight);

  auto header = takeTop(content, 104);
  const int headerTop = header.getY();
  const int headerHeight = header.getHeight();
  auto transport = takeTop(content, 38);
  // Copied after the header and transport were cut off, so it holds what remains of the page.
  const auto band = content;

  // Header, from its right end.
  const int tempoWidth = juce::jlimit(70, 110, contentWidth - 794);
  const int bankWidth = juce::jlimit(240, 328, contentWidth - tempoWidth - 498);
  const auto bankSlice = takeRight(header, bankWidth);
  bankSelectorArea = {bankSlice.getX() + (bankSlice.getWidth() - bankWidth) / 2, headerTop + (headerHeight - 38) / 2,
                      bankWidth, 38};
  takeRight(header, 28);
  // The 188 is the sum of the cuts below: 4 + 80 + 10 + 94. Changing one of them means changing
  // this too.
  auto block = takeRight(header, tempoWidth + 188);
  {
    const auto slice = takeRight(block, tempoWidth);
    tempoActionButton.setBounds(slice.getX() + (slice.getWidth() - tempoWidth) / 2, headerTop + 29, tempoWidth, 32);
    takeRight(block, 4);
    const auto stretch = takeRight(block, 80);
    stretchCaption.setBounds(stretch.getX(), headerTop, stretch.getWidth(), 16);
    stretchControl.setBounds(stretch.getX(), headerTop + 16, stretch.getWidth(), 58);
    takeRight(block, 10);
    const auto pitch = takeRight(block, 94);
    const int left = pitch.getX();
    const int pitchWidth = pitch.getWidth();
    // The pitch slice of 94 splits into 44 for the knob and 50 for the semitone field beside it.
    const int knobWidth = std::min(pitchWidth, 44);
    pitchCaption.setBounds(left, headerTop, knobWidth, 16);
    pitchDisplayArea = {left, headerTop + 16, pitchWidth, 38};
    finePitchControl.setBounds(left, headerTop + 16, knobWidth, 38);
    finePitchField.setBounds(left, headerTop + 54, knobWidth, 20);
    semitoneField.setBounds(left + knobWidth, headerTop + 20, pitchWidth - knobWidth, 30);
    semitoneControl.setBounds(semitoneField.getBounds());
    semitoneUnitLabel.setBounds(left + knobWidth, headerTop + 54, pitchWidth - knobWidth, 20);
  }
  {
    const int leftWidth = header.getWidth();
    // Keeps 8 free before the block on the right, and ends at 0 rather than below it when less is
    // left.
    const int usable = leftWidth - std::min(leftWidth, 8);
    sourceLabel.setBounds(x0, headerTop, usable, 22);
    juce::Rectangle<int> row(x0, headerTop + (headerHeight - 30) / 2 + 8, usable, 30);
    loadActionButton.setBounds(takeLeft(row, 132));
    takeLeft(row, 3);
    currentSamplesButton.setBounds(takeLeft(row, 68));
    takeLeft(row, 3);
    recentSamplesButton.setBounds(takeLeft(row, 68));
  }

  // Transport row.
  {
    // Cut from a copy, because the top and height of the whole row are read again below.
    auto row = transport;
    const auto buttonRow = [&](juce::Rectangle<int> slice) {
      return slice.withHeight(std::min(32, slice.getHeight()));
    };
    playButton.setBounds(buttonRow(takeLeft(row, 144)));
    takeLeft(row, 6);
    stopButton.setBounds(buttonRow(takeLeft(row, 38)));
    takeLeft(row, 8);
    const auto overwrite = buttonRow(takeLeft(row, 132));
    overwriteToggle.setBounds(overwrite);
    // Covers the left 72 pixels of the toggle's place, so the two overlap.
    operationCancelButton.setBounds(overwrite.withWidth(72));
    takeLeft(row, 8);
    // viewButtons: Zoom in, Zoom out, All, Fit, Follow View.
    const std::array<std::pair<std::size_t, int>, 5> fromRight{{{0, 4}, {1, 10}, {3, 4}, {2, 4}, {4, 0}}};
    // The pairs are a button index and the gap to its left, placed from the right edge. On screen
    // this reads Follow View, All, Fit, Zoom out, Zoom in.
    for (const auto& [index, gap] : fromRight) {
      viewButtons[index].setBounds(buttonRow(takeRight(row, 29)));
      takeRight(row, gap);
    }
    const int middleWidth = row.getWidth();
    // Two buttons and a gap of 6: 90 + 6 + 90 or 146 + 6 + 136. The offsets below build on the
    // same sums.
    const int groupWidth = narrowLayout ? 186 : 288;
    const int groupX = row.getX() + (middleWidth - std::min(middleWidth, 8) - groupWidth) / 2;
    const int top = transport.getY();
    const int height = std::min(32, transport.getHeight());
    detectActionButton.setBounds(groupX, top, narrowLayout ? 90 : 146, height);
    stemsActionButton.setBounds(groupX + (narrowLayout ? 96 : 152), top, narrowLayout ? 90 : 136, height);
    detectActionButton.setButtonText(narrowLayout ? "Cues" : "Auto-detect cues");
    stemsActionButton.setButtonText(narrowLayout ? "Stems" : "Separate stems");
  }

  // Waveform and cue pads.
  {
    const int bandHeight = band.getHeight();
    const int usable = std::max(0, bandHeight - 5);
    // The pads take 45% of the height but at least 128, as far as there is room. A usable height
    // of 500 gives 225, 200 gives 128, and 100 leaves the waveform nothing.
    const int gridHeight = std::min(usable, std::max(128, usable * 45 / 100));
    const int waveformHeight = usable - gridHeight;
    waveformArea = {x0, band.getY(), contentWidth, waveformHeight};
    loadingIndicator.setBounds(
        waveformArea.reduced(1).withWidth(std::max(0, contentWidth - 2)).withHeight(std::max(0, waveformHeight - 2)));

    const int rowTop = waveformArea.getBottom() - 52;
    // 226 is the three buttons and their gaps: 88 + 6 + 54 + 6 + 72.
    const int rowX = waveformArea.getX() + (waveformArea.getWidth() - 226) / 2;
    toPadButton.setBounds(rowX, rowTop, 88, 24);
    trimButton.setBounds(rowX + 94, rowTop, 54, 24);
    zoomFitButton.setBounds(rowX + 154, rowTop, 72, 24);

    auto rest = band;
    takeTop(rest, waveformHeight);
    takeTop(rest, std::min(bandHeight - waveformHeight, 5));
    const int gridTop = rest.getY();
    const int gridRows = std::min(rest.getHeight(), gridHeight);
    // Eight columns have seven gaps of 5, hence 35; the two rows have one.
    const int innerWidth = std::max(0, contentWidth - 35);
    const int innerHeight = std::max(0, gridRows - 5);
    for (int slot = 0; slot < slots; ++slot) {
      const int c = slot % 8, r = slot / 8;
      // Multiplying before dividing spreads the rounding over the row. An inner width of 900 gives
      // widths of 112 and 113 in turn, and the last pad ends exactly at the content's edge.
      const int x = x0 + 5 * c + innerWidth * c / 8;
      const int y = gridTop + 5 * r + innerHeight * r / 2;
      cuePadBounds[static_cast<std::size_t>(slot)] = {x, y, innerWidth * (c + 1) / 8 - innerWidth * c / 8,
                                                      innerHeight * (r + 1) / 2 - innerHeight * r / 2};
      cuePads[static_cast<std::size_t>(slot)].setBounds(cuePadBounds[static_cast<std::size_t>(slot)]);
    }
  }
  rebuildVisiblePeaks();
}

} // namespace sorvane::prototype
