#pragma once

#include "decoding/WaveformImageBudget.h"
#include "decoding/images/WaveformPeakDrawing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// One pre-rendered waveform image at device resolution, blitted while
// nothing that affects its pixels has changed, charged to the shared image
// budget and given up after 2000 ms off screen. Whenever no image can be
// had, the waveform is drawn as vector paths, so the picture is always
// complete. It may keep spare images of other peaks drawn at the same key,
// so an owner that switches between sounds blits what it drew before; spares
// are the first to go when the budget runs short. Message thread only.
class WaveformRasterCache : public WaveformImageBudget::Surface {
public:
  using ImageFactory = std::function<juce::Image(const WaveformImageBudget::Request&, bool software)>;

  // An opaque face painted under the peaks, the same whenever its identity
  // (never 0) is: the image then holds every pixel of the area and is
  // copied onto the screen instead of blended.
  struct Backdrop {
    std::uint32_t identity = 0;
    std::function<void(juce::Graphics&, juce::Rectangle<int>)> paint;
  };

  // What a stored image was rendered for. The peaks are not part of it: the
  // owner invalidates the cache whenever they change.
  struct Key {
    int width = 0;
    int height = 0;
    float scale = 0.0f;
    float amplitude = 0.0f;
    juce::Colour normalColour;
    juce::Colour clippedColour;
    bool software = false;
    juce::Rectangle<int> display;
    // The backdrop's identity; 0 for none, a transparent image.
    std::uint32_t backdrop = 0;

    // Floats by bit pattern, colours as ARGB.
    bool operator==(const Key& other) const noexcept;
  };

  static constexpr double hiddenGraceMs = 2000.0;

  explicit WaveformRasterCache(WaveformImageBudget& budget = WaveformImageBudget::shared(),
                               ImageFactory imageFactory = {});
  ~WaveformRasterCache() override;
  WaveformRasterCache(const WaveformRasterCache&) = delete;
  WaveformRasterCache& operator=(const WaveformRasterCache&) = delete;

  // The component that shows the waveform (it may die first) and an extra
  // condition for keeping an image; an empty predicate is allowed.
  void setOwner(juce::Component* owner, std::function<bool()> residencyPredicate);
  // The owner's own visibility, copied on every change; follow it with
  // `updateResidency`.
  void setOwnerVisible(bool visible) { ownerVisible = visible; }
  // Drops the image; the next render draws anew unless a spare was drawn for
  // the same peaks. Call when the peaks change.
  void invalidate();
  // How many images of other peaks to keep beside the shown one (0, the
  // default, keeps none); together they charge at most an eighth of the
  // budget's total.
  void keepSpareImages(int count);
  void updateResidency(double nowMs) { updateResidency(nowMs, false); }
  void trimImage(double nowMs, bool force) override;

  // Draws the peaks into `area`, over the backdrop when one is given, from
  // the image when possible.
  void render(juce::Graphics& g, juce::Rectangle<int> area, const ColumnPeaks& peaks, float amplitude,
              juce::Colour normalColour, juce::Colour clippedColour, const Backdrop* backdrop = nullptr);

  // The pixel size and charge of an image of `width` x `height` logical
  // pixels at `scale`; empty when no image of that size can be made. Native
  // images pay for 256-byte lines, a spare row and three copies.
  static std::optional<WaveformImageBudget::Request> imageRequest(int width, int height, float scale, bool software);

  const juce::Image& storedImage() const noexcept { return image; }
  int spareImageCount() const noexcept { return static_cast<int>(spares.size()); }
  bool hasValidKey() const noexcept { return keyValid; }
  bool isResident() const noexcept { return resident; }

private:
  Key keyFor(juce::Graphics& g, juce::Rectangle<int> area, float amplitude, juce::Colour normalColour,
             juce::Colour clippedColour, const Backdrop* backdrop) const;
  struct Spare {
    Key key;
    ColumnPeaks peaks;
    juce::Image image;
    std::uint64_t bytes = 0;
  };

  // While painting, an image kept for an owner whose components are all
  // visible stays: a window being painted is on screen, and asking whether
  // it is minimised waits for the X server on every paint. The housekeeper
  // still asks.
  void updateResidency(double nowMs, bool painting);
  void dropImage() {
    image = juce::Image();
    imagePeaks.clear();
  }
  // Spares drawn at another key can never be blitted again.
  void dropSparesNotAt(const Key& keep);
  bool takeSpare(const Key& next, const ColumnPeaks& peaks);
  void blit(juce::Graphics& g, juce::Rectangle<int> area) const;
  bool createImage(const WaveformImageBudget::Request& request,
                   std::shared_ptr<WaveformImageBudget::Reservation> reservation, const ColumnPeaks& peaks,
                   const Backdrop* backdrop);

  WaveformImageBudget* budget;
  ImageFactory imageFactory;
  juce::Component::SafePointer<juce::Component> owner;
  std::function<bool()> residencyPredicate;
  Key key;
  juce::Image image;
  // What the image shows, kept only while spares are.
  ColumnPeaks imagePeaks;
  std::uint64_t imageBytes = 0;
  // Most recently shown first.
  std::vector<Spare> spares;
  int spareLimit = 0;
  std::uint64_t releasedStamp = 0;
  double hiddenSince = 0.0;
  bool keyValid = false;
  bool fitsLimits = false;
  bool ownerVisible = true;
  bool resident = true;
  bool ownerWasOnScreen = false;
  bool ownerBound = false;
};

} // namespace sorvane::prototype
