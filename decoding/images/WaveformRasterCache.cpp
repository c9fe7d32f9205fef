/*
 * Keeps a waveform picture as an image and repaints from it while its key still matches. A render
 * settles whether the owner counts as on screen, then tries the current image, then a spare with
 * the same key and peaks, then a new image paid for by a budget reservation, and otherwise draws
 * straight into the caller's graphics. The key is stored before a new image is attempted, so a
 * valid key without an image records a failed attempt and stops each paint from repeating it. The
 * peaks are not compared with the current image, so invalidate must run before a render with
 * changed peaks.
 */
#include "decoding/images/WaveformRasterCache.h"

#include "decoding/images/WaveformImageCharge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

namespace sorvane::prototype {
namespace {

constexpr std::uint64_t imageOverheadBytes = 4096;
// Four bytes for each of these pixels make 2147483392, a multiple of 256, so even the widest
// padded line stays below largestImageBytes.
constexpr std::int64_t widestPixels = 536870848;
// One below the largest int, which leaves room for the spare row.
constexpr std::int64_t tallestPixels = 2147483646;
constexpr std::uint64_t largestImageBytes = 2147483647;

} // namespace

bool WaveformRasterCache::Key::operator==(const Key& other) const noexcept {
  // By bit pattern a NaN equals itself and so does not force a new image on every paint; 0.0 and
  // -0.0 differ, which costs one redraw at most.
  return width == other.width && height == other.height &&
         std::bit_cast<std::uint32_t>(scale) == std::bit_cast<std::uint32_t>(other.scale) &&
         std::bit_cast<std::uint32_t>(amplitude) == std::bit_cast<std::uint32_t>(other.amplitude) &&
         normalColour.getARGB() == other.normalColour.getARGB() &&
         clippedColour.getARGB() == other.clippedColour.getARGB() && software == other.software &&
         display == other.display && backdrop == other.backdrop;
}

WaveformRasterCache::WaveformRasterCache(WaveformImageBudget& budgetToUse, ImageFactory factory)
    : budget(&budgetToUse), imageFactory(std::move(factory)) {
  // The budget is handed this object's address, so the cache has to stay where it was built until
  // the destructor unregisters it.
  WaveformImageBudget::registerSurface(*budget, this);
}

WaveformRasterCache::~WaveformRasterCache() {
  WaveformImageBudget::unregisterSurface(*budget, this);
}

void WaveformRasterCache::setOwner(juce::Component* newOwner, std::function<bool()> predicate) {
  owner = newOwner;
  // The safe pointer turns null when the component dies. This flag tells that case from a cache
  // that never had an owner: the first may keep no image, the second may. Binding a null owner
  // counts as a dead one.
  ownerBound = true;
  residencyPredicate = std::move(predicate);
}

void WaveformRasterCache::invalidate() {
  // The peaks are recorded only if spares were wanted when the image was made, so an image from
  // before that is dropped instead of kept.
  if (spareLimit > 0 && image.isValid() && keyValid && !imagePeaks.empty()) {
    spares.insert(spares.begin(), Spare{key, std::move(imagePeaks), std::move(image), imageBytes});
    const std::uint64_t room = budget->state()->totalLimit / 8;
    std::uint64_t charged = 0;
    std::size_t kept = 0;
    // Keeps the newest spares up to the first that exceeds the room; older ones go too, even if
    // they would fit. With a total of 800 the room is 100: charges of 60, 50 and 10 keep only the
    // 60.
    for (; kept < spares.size() && kept < static_cast<std::size_t>(spareLimit); ++kept) {
      if (charged + spares[kept].bytes > room)
        break;
      charged += spares[kept].bytes;
    }
    spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(kept), spares.end());
  }
  dropImage();
  keyValid = false;
}

void WaveformRasterCache::keepSpareImages(int count) {
  spareLimit = std::max(count, 0);
  if (spares.size() > static_cast<std::size_t>(spareLimit))
    spares.erase(spares.begin() + spareLimit, spares.end());
  // Without its peaks the current image can't become a spare, even if the count is raised again
  // later.
  if (spareLimit == 0)
    imagePeaks = {};
}

void WaveformRasterCache::dropSparesNotAt(const Key& keep) {
  spares.erase(std::remove_if(spares.begin(), spares.end(), [&](const Spare& spare) { return !(spare.key == keep); }),
               spares.end());
}

bool WaveformRasterCache::takeSpare(const Key& next, const ColumnPeaks& peaks) {
  // The key says nothing about the peaks, so they are compared value by value; a match on the key
  // alone could show another sound.
  const auto found = std::find_if(spares.begin(), spares.end(),
                                  [&](const Spare& spare) { return spare.key == next && spare.peaks == peaks; });
  if (found == spares.end())
    return false;
  key = next;
  keyValid = true;
  image = std::move(found->image);
  imagePeaks = std::move(found->peaks);
  imageBytes = found->bytes;
  // Erased last, because found refers to the entry whose contents are moved out above.
  spares.erase(found);
  return true;
}

void WaveformRasterCache::updateResidency(double nowMs, bool painting) {
  const bool allowed =
      ownerVisible && !(ownerBound && owner == nullptr) && (!residencyPredicate || residencyPredicate());
  bool now = allowed;
  if (auto* component = owner.getComponent()) {
    const bool hasPeer = component->getPeer() != nullptr;
    // Until the owner has been seen with a window, the lack of one is ignored and only the
    // conditions in allowed count. After that, losing the window ends residency.
    if (ownerWasOnScreen || hasPeer) {
      ownerWasOnScreen = true;
      const auto visibleUpToWindow = [component] {
        for (auto* c = component; c != nullptr; c = c->getParentComponent())
          if (!c->isVisible())
            return false;
        return true;
      };
      now = allowed && hasPeer && (painting && resident ? visibleUpToWindow() : component->isShowing());
    }
  }
  // Hidden time is stamped on the change only, so repeated calls while hidden do not extend the
  // grace period.
  if (now == resident)
    return;
  resident = now;
  if (!resident)
    hiddenSince = nowMs;
  else
    keyValid = false; // a size that failed before is tried again
}

void WaveformRasterCache::trimImage(double nowMs, bool force) {
  // Nothing drawn, nothing tried: nothing to give up, and asking whether the
  // owner shows waits for the X server.
  if (!image.isValid() && !keyValid && spares.empty())
    return;
  // Spares make room for any image that is shown.
  if (force)
    spares.clear();
  updateResidency(nowMs);
  // Hidden at 5000 ms, the image survives a call at 6999 and goes at 7000; force skips the wait.
  // An image that is still resident stays even under force.
  if (!resident && (force || nowMs - hiddenSince >= hiddenGraceMs)) {
    dropImage();
    spares.clear();
  }
}

std::optional<WaveformImageBudget::Request> WaveformRasterCache::imageRequest(int width, int height, float scale,
                                                                              bool software) {
  if (width < 1 || height < 1 || !std::isfinite(scale) || !(scale > 0.0f))
    return std::nullopt;
  // Rounded up so a partly covered pixel gets its own column: 101 at a scale of 1.25 is 126.25,
  // hence 127. The limits are tested on the doubles, before a cast to int could overflow.
  const double pixelWidth = std::ceil(static_cast<double>(width) * scale);
  const double pixelHeight = std::ceil(static_cast<double>(height) * scale);
  if (pixelWidth < 1.0 || pixelHeight < 1.0 || pixelWidth > static_cast<double>(widestPixels) ||
      pixelHeight > static_cast<double>(tallestPixels))
    return std::nullopt;
  WaveformImageBudget::Request request;
  request.width = static_cast<int>(pixelWidth);
  request.height = static_cast<int>(pixelHeight);
  std::uint64_t stride = static_cast<std::uint64_t>(request.width) * 4;
  if (!software)
    stride = (stride + 255) / 256 * 256;
  const std::uint64_t rows = static_cast<std::uint64_t>(request.height) + (software ? 0 : 1);
  // Dividing avoids a product that might overflow; the stride is at least 4 here.
  if (largestImageBytes / stride < rows)
    return std::nullopt;
  request.lineStride = stride;
  // For 127 x 50 pixels, software pays 50 x 508 + 4096 = 29496 bytes. Native lines grow to 512
  // bytes and rows to 51, so it pays 51 x 512 x 3 + 4096 = 82432.
  request.bytes = rows * stride * (software ? 1 : 3) + imageOverheadBytes;
  return request;
}

WaveformRasterCache::Key WaveformRasterCache::keyFor(juce::Graphics& g, juce::Rectangle<int> area, float amplitude,
                                                     juce::Colour normalColour, juce::Colour clippedColour,
                                                     const Backdrop* backdrop) const {
  auto& context = g.getInternalContext();
  Key next;
  next.width = area.getWidth();
  next.height = area.getHeight();
  next.scale = context.getPhysicalPixelScaleFactor();
  next.amplitude = amplitude;
  next.normalColour = normalColour;
  next.clippedColour = clippedColour;
  next.backdrop = backdrop != nullptr ? backdrop->identity : 0;
  // On Linux every context is the software renderer.
  next.software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context) != nullptr;
  // Moving the owner to a display with another area changes the key, so the image is made anew
  // there.
  if (auto* component = owner.getComponent())
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(component->getScreenBounds()))
      next.display = display->totalArea;
  return next;
}

bool WaveformRasterCache::createImage(const WaveformImageBudget::Request& request,
                                      std::shared_ptr<WaveformImageBudget::Reservation> reservation,
                                      const ColumnPeaks& peaks, const Backdrop* backdrop) {
  try {
    // The backdrop covers every pixel: no alpha to blend, nothing to clear.
    const auto format = backdrop != nullptr ? juce::Image::RGB : juce::Image::ARGB;
    // Built in a local, so a failure at any step leaves the member image as it was. The key must
    // already be set, since size, scale and colours are read from it.
    juce::Image made;
    if (imageFactory)
      made = imageFactory(request, key.software);
    else if (key.software)
      made = juce::Image(format, request.width, request.height, backdrop == nullptr, juce::SoftwareImageType());
    else
      made = juce::Image(format, request.width, request.height, backdrop == nullptr, juce::NativeImageType());
    // A second handle, because the reservation itself is moved into the charge while
    // markStoredImage is called only once the drawing has succeeded.
    auto stored = reservation;
    if (!WaveformImageCharge::attach(made, WaveformImageCharge::waveformProperty, std::move(reservation)))
      return false;
    {
      juce::Graphics ig(made);
      ig.addTransform(juce::AffineTransform::scale(key.scale));
      if (backdrop != nullptr)
        backdrop->paint(ig, {0, 0, key.width, key.height});
      drawWaveformPeaks(ig, {0, 0, key.width, key.height}, peaks, key.amplitude, key.normalColour, key.clippedColour);
    }
    stored->markStoredImage();
    image = std::move(made);
    if (spareLimit > 0) {
      imagePeaks = peaks;
      imageBytes = request.bytes;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void WaveformRasterCache::blit(juce::Graphics& g, juce::Rectangle<int> area) const {
  juce::Graphics::ScopedSaveState state(g);
  // The caller's current opacity would otherwise fade the image.
  g.setOpacity(1.0f);
  // Undoes the device scale: at 2, an image 200 pixels wide is drawn at half size and lands on 200
  // device pixels again.
  g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / key.scale)
                                    .translated(static_cast<float>(area.getX()), static_cast<float>(area.getY())));
}

void WaveformRasterCache::render(juce::Graphics& g, juce::Rectangle<int> area, const ColumnPeaks& peaks,
                                 float amplitude, juce::Colour normalColour, juce::Colour clippedColour,
                                 const Backdrop* backdrop) {
  // Identity 0 means no backdrop in the key, so such a backdrop could not be told from none and is
  // ignored.
  if (backdrop != nullptr && (backdrop->identity == 0 || !backdrop->paint))
    backdrop = nullptr;
  if (area.getWidth() < 1 || area.getHeight() < 1 || peaks.empty()) {
    dropImage();
    keyValid = false;
    // A lane without a sound still shows its face.
    if (backdrop != nullptr && !area.isEmpty())
      backdrop->paint(g, area);
    return;
  }
  if (!g.clipRegionIntersects(area))
    return;
  const auto vectors = [&] {
    if (backdrop != nullptr)
      backdrop->paint(g, area);
    drawWaveformPeaks(g, area, peaks, amplitude, normalColour, clippedColour);
  };
  updateResidency(juce::Time::getMillisecondCounterHiRes(), true);
  if (!resident) {
    vectors();
    return;
  }
  const auto next = keyFor(g, area, amplitude, normalColour, clippedColour, backdrop);
  // keyValid is not asked: returning to the screen clears it, yet an image kept through the grace
  // period still matches.
  if (image.isValid() && key == next) {
    blit(g, area);
    return;
  }
  if (!spares.empty()) {
    dropSparesNotAt(next);
    if (takeSpare(next, peaks)) {
      blit(g, area);
      return;
    }
  }
  const auto& state = *budget->state();
  const std::uint64_t released = state.flaggedReleases.load(std::memory_order_relaxed);
  // A size that never fits is not retried; one that failed for lack of room
  // only after some stored image anywhere has been released.
  if (keyValid && key == next && (!fitsLimits || released == releasedStamp)) {
    vectors();
    return;
  }
  key = next;
  keyValid = true;
  const auto request = imageRequest(next.width, next.height, next.scale, next.software);
  std::shared_ptr<WaveformImageBudget::Reservation> reservation;
  if (!request) {
    fitsLimits = false;
    dropImage();
  } else {
    fitsLimits = request->bytes <= state.perImageLimit && request->bytes <= state.totalLimit;
    reservation = budget->reserve(*request, false);
    if (!reservation && fitsLimits) {
      // Its own old image goes first, as its charge may be what stands in the way; then the other
      // surfaces are trimmed and the reservation is tried once more.
      dropImage();
      WaveformImageBudget::trimSurfaces(*budget, juce::Time::getMillisecondCounterHiRes());
      reservation = budget->reserve(*request, false);
    }
    dropImage();
    if (reservation && !createImage(*request, std::move(reservation), peaks, backdrop))
      dropImage();
  }
  if (!image.isValid()) {
    // Read again after the drops above, so that releases made by this attempt do not themselves
    // prompt a retry on the next paint.
    releasedStamp = state.flaggedReleases.load(std::memory_order_relaxed);
    vectors();
    return;
  }
  blit(g, area);
}

} // namespace sorvane::prototype
