#pragma once

#include "workspace/session/Session.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace sorvane::prototype {

// A pad dragged onto another: the drag captured at its start, whether it
// copies, the destination under the pointer and where the dragged pad's
// picture follows it. The window finds the pad under the pointer and
// repaints what these calls return.
//
// Threads: message thread.
class PadDragGesture {
public:
  using Drag = workspace::PadOperationPart::Drag;

  bool active() const { return drag.has_value(); }
  // `picture`: the source pad's snapshot at twice its size, or none.
  void begin(Drag captured, juce::Image picture);

  // The pointer at `position` over `found` (-1: no pad) inside `bounds`:
  // the destination (-1: none; the source is none) and what to repaint.
  struct Move {
    int destination = -1;
    juce::Rectangle<int> repaint;
  };
  Move moved(int found, juce::Point<int> position, juce::Rectangle<int> bounds);
  // What to repaint when the copy badge comes or goes; empty when nothing changed.
  juce::Rectangle<int> setCopy(bool copy);
  // Ends the drag: the drag it was (none when there was none), and what to repaint.
  struct End {
    std::optional<Drag> drag;
    juce::Rectangle<int> repaint;
  };
  End end();

  // The picture over everything else of the window.
  void paint(juce::Graphics& g) const;
  const juce::Image& picture() const { return image; }
  // Replaces the picture (tests give one of a chosen size).
  void setPicture(juce::Image picture) { image = std::move(picture); }
  juce::Rectangle<int> pictureArea() const { return area; }
  bool copies() const { return copy; }

private:
  std::optional<Drag> drag;
  juce::Image image;
  juce::Rectangle<int> area;
  bool copy = false;
};

} // namespace sorvane::prototype
