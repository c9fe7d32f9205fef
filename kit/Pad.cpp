/*
 * Enforces a pad's layer limit before its list changes, and tests for default content without
 * regard to the pad's ID.
 */
#include "kit/Pad.h"

#include <stdexcept>

namespace sorvane::domain {

void Pad::addLayer(Layer layer) {
  if (layers_.size() >= maximumLayers)
    throw std::length_error("A pad cannot contain more than 16 layers");
  layers_.push_back(std::move(layer));
}

bool Pad::isDefault() const {
  return layers_.empty() && playback_ == PadPlaybackSettings{} && appearance_ == PadAppearance{} && name_.empty();
}

} // namespace sorvane::domain
