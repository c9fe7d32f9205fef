/*
 * Checks that a budget reservation tied to an image's pixels lives exactly as long as those
 * pixels. A test reserves bytes, attaches the reservation to an image under a property name, drops
 * its own pointer and watches usedBytes. The budget state is shared by the whole process, so the
 * tests read its counters first and compare against those values instead of fixed totals.
 */
#include "decoding/images/WaveformImageCharge.h"

#include <gtest/gtest.h>

#include <optional>

namespace sorvane::prototype {
namespace {

// Pixel data that has no memory to map, as some native images do.
class UnmappedPixels : public juce::ImagePixelData {
public:
  UnmappedPixels() : juce::ImagePixelData(juce::Image::ARGB, 8, 8) {}
  std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override { return {}; }
  // Leaves the pixel pointer null although format and size are ordinary, so a check that looks
  // only at whether the image is valid would accept it.
  void initialiseBitmapData(juce::Image::BitmapData& data, int, int, juce::Image::BitmapData::ReadWriteMode) override {
    data.data = nullptr;
  }
  juce::ImagePixelData::Ptr clone() override { return new UnmappedPixels(); }
  std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }
};

const juce::Identifier waveform{WaveformImageCharge::waveformProperty};
const juce::Identifier equalizer{WaveformImageCharge::equalizerProperty};

WaveformImageBudget::State& state() {
  return *WaveformImageBudget::shared().state();
}

// The width, height and stride are fillers here; the tests vary only the byte count, which is what
// the limits and usedBytes are about.
std::shared_ptr<WaveformImageBudget::Reservation> reserve(std::uint64_t bytes) {
  return WaveformImageBudget::shared().reserve({16, 16, 64, bytes});
}

TEST(WaveformImageCharge, OnlyImagesWithMappedPixelsCanBeCharged) {
  EXPECT_FALSE(WaveformImageBudget::canCharge(juce::Image()));
  EXPECT_TRUE(WaveformImageBudget::canCharge(juce::Image(juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType())));
  EXPECT_TRUE(WaveformImageBudget::canCharge(juce::Image(juce::Image::ARGB, 4, 4, true, juce::NativeImageType())));
  const juce::Image unmapped(new UnmappedPixels());
  EXPECT_FALSE(WaveformImageBudget::canCharge(unmapped));

  const auto used = state().usedBytes.load();
  juce::Image copy = unmapped;
  // The temporary reservation is the only owner of the 1024 bytes. If a failed attach held on to
  // it, usedBytes would stay raised below.
  EXPECT_FALSE(WaveformImageCharge::attach(copy, waveform, reserve(1024)));
  EXPECT_EQ(state().usedBytes.load(), used) << "a refused attachment hands the bytes back";
  juce::Image null;
  EXPECT_FALSE(WaveformImageCharge::attach(null, waveform, reserve(1024)));
  EXPECT_EQ(state().usedBytes.load(), used);
}

TEST(WaveformImageCharge, TheBytesStayChargedUntilTheLastCopyOfTheImageGoes) {
  const auto used = state().usedBytes.load();
  const auto flagged = state().flaggedReleases.load();
  // Optionals let the test end each handle's life at a chosen point, so it can see which one gives
  // the bytes back.
  std::optional<juce::Image> image(juce::Image(juce::Image::ARGB, 64, 32, true));
  {
    // The local pointer ends with this block. From then on only the attachment keeps the 64 * 32 *
    // 4 = 8192 bytes charged.
    auto reservation = reserve(64 * 32 * 4);
    ASSERT_TRUE(reservation);
    // Marking makes the later release count in flaggedReleases. The reservation for the curves
    // below is not marked, and its release leaves that count alone.
    reservation->markStoredImage();
    ASSERT_TRUE(WaveformImageCharge::attach(*image, waveform, reservation));
  }
  EXPECT_EQ(state().usedBytes.load(), used + 8192);
  EXPECT_EQ(WaveformImageCharge::find(*image, waveform)->bytes(), 8192u);
  EXPECT_FALSE(WaveformImageCharge::find(*image, equalizer));

  std::optional<juce::Image> copy = *image;
  image.reset();
  EXPECT_EQ(state().usedBytes.load(), used + 8192) << "a copy shares the pixels and their charge";
  EXPECT_TRUE(WaveformImageCharge::find(*copy, waveform));
  copy.reset();
  EXPECT_EQ(state().usedBytes.load(), used);
  EXPECT_EQ(state().flaggedReleases.load(), flagged + 1);

  // A duplicate has pixels of its own and no charge.
  juce::Image curves(juce::Image::ARGB, 8, 8, true);
  ASSERT_TRUE(WaveformImageCharge::attach(curves, equalizer, reserve(256)));
  EXPECT_FALSE(WaveformImageCharge::find(curves.createCopy(), equalizer));
  curves = {};
  EXPECT_EQ(state().usedBytes.load(), used);
  EXPECT_EQ(state().flaggedReleases.load(), flagged + 1) << "an unstored reservation is released uncounted";
}

TEST(WaveformImageCharge, ReservationsKeepToTheLimits) {
  const auto refused = state().refused.load();
  EXPECT_FALSE(reserve(0));
  EXPECT_FALSE(reserve(67108865));
  // Exactly 64 MiB is still allowed. This grant adds no refusal, so the count below rises by two,
  // not three.
  auto largest = reserve(67108864);
  EXPECT_TRUE(largest);
  EXPECT_EQ(state().refused.load(), refused + 2);
}

} // namespace
} // namespace sorvane::prototype
