#pragma once

#include "kit/PadPlaybackSettings.h"
#include "kit/SampleEditSettings.h"
#include "kit/TypedId.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::domain {

class Kit;

// Colour 0 to 9 (Automatic, Coral, Amber, Lime, Mint, Sky, Blue, Violet, Rose,
// Neutral) and icon 0 to 14 (None, Kick, Snare, Hi-hat, Cymbal, Tom, Clap,
// Percussion, Sample, Vox, Bass, Keys, Guitar, Synth, FX). The kit checks them.
struct PadAppearance {
  std::uint8_t colour = 0;
  std::uint8_t icon = 0;

  friend bool operator==(const PadAppearance&, const PadAppearance&) = default;
};

// One sound of a pad: a sample source of the kit played through its own edit.
// The kit checks the references.
class Layer {
public:
  Layer(LayerId id, SampleId sampleId, SampleEditSettings edit)
      : id_(id), sampleId_(sampleId), edit_(std::move(edit)) {}

  const LayerId& id() const { return id_; }
  const SampleId& sampleId() const { return sampleId_; }
  const SampleEditSettings& edit() const { return edit_; }

  void rebind(SampleId sampleId, SampleEditSettings edit) {
    sampleId_ = sampleId;
    edit_ = std::move(edit);
  }
  void setEdit(SampleEditSettings edit) { edit_ = std::move(edit); }

  friend bool operator==(const Layer&, const Layer&) = default;

private:
  LayerId id_;
  SampleId sampleId_;
  SampleEditSettings edit_;
};

// One of the kit's 128 pads. Its ID stays with the pad when contents move.
class Pad {
public:
  static constexpr std::size_t maximumLayers = 16;

  explicit Pad(PadId id) : id_(id) {}

  const PadId& id() const { return id_; }
  const std::vector<Layer>& layers() const { return layers_; }
  const PadPlaybackSettings& playback() const { return playback_; }
  const PadAppearance& appearance() const { return appearance_; }
  const std::string& name() const { return name_; }

  // Throws std::length_error "A pad cannot contain more than 16 layers" when full.
  void addLayer(Layer layer);
  void setPlayback(const PadPlaybackSettings& settings) { playback_ = settings; }

  bool isEmpty() const { return layers_.empty(); }
  // No layers, default playback and appearance, no name.
  bool isDefault() const;

  friend bool operator==(const Pad&, const Pad&) = default;

private:
  friend class Kit;

  PadId id_;
  std::vector<Layer> layers_;
  PadPlaybackSettings playback_;
  PadAppearance appearance_;
  std::string name_;
};

} // namespace sorvane::domain
