/*
 * Tests the cache that renders waveform peaks into an image once and blits it afterwards, through
 * counters of the shared image budget and through pixels. A render with a new key asks the budget
 * for bytes; if it gets them the image is stored and charged, otherwise the peaks are drawn as
 * vectors. Invalidating, hiding the owner or a short budget takes images away again, and spares
 * may survive an invalidation. Since all caches share one budget, the tests compare counters with
 * earlier readings and keep caches and fillers local, so their bytes return when the scope ends.
 */
#include "decoding/images/WaveformRasterCache.h"
#include "decoding/images/WaveformImageCharge.h"

#include "tests/app/XvfbAtoms.h"
#include "tests/support/ImagePixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

// After gtest: Xlib defines None.
#include <X11/Xlib.h>

namespace sorvane::prototype {
namespace {

class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    test::internWindowManagerAtoms();
    juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    // Asking about another test's window that just closed must not end the
    // process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override { juce_.reset(); }

private:
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

void writeSnapshot(const std::string& name, const juce::Image& image) {
  const std::filesystem::path folder = SORVANE_SNAPSHOT_DIR;
  std::filesystem::create_directories(folder);
  juce::File file((folder / (name + ".png")).string());
  // A JUCE file stream opens an existing file at its end, so without the deletion a second run
  // would append a PNG to the old one.
  file.deleteFile();
  juce::FileOutputStream stream(file);
  ASSERT_TRUE(stream.openedOk());
  juce::PNGImageFormat().writeImageToStream(image, stream);
}

const juce::Colour wave(0xff75c99a);
const juce::Colour clip(0xffec8585);

// Gives one symmetric minimum and maximum per column. Column 0 is flat, and column 31 reaches
// sin(1.55), about 1.0, so at the default level it spans about -0.8 to 0.8. Different levels give
// different peaks of the same length, which the spare tests rely on.
ColumnPeaks sinePeaks(int columns, double level = 0.8) {
  ColumnPeaks peaks;
  for (int i = 0; i < columns; ++i) {
    const double v = level * std::abs(std::sin(i * 0.05));
    peaks.emplace_back(-v, v);
  }
  return peaks;
}

// The image must be declared before the graphics context, because members are built in that order
// and the context draws into the image. It starts out transparent, so a pixel with alpha 0 was not
// drawn.
struct Target {
  juce::Image image;
  juce::Graphics g;
  Target(int width, int height) : image(juce::Image::ARGB, width, height, true), g(image) {}
};

WaveformImageBudget& budget() {
  return WaveformImageBudget::shared();
}

std::uint64_t granted() {
  return budget().state()->granted.load();
}

std::uint64_t refused() {
  return budget().state()->refused.load();
}

// Takes every byte of the budget but `leave`; the bytes come back when the
// filler goes.
struct BudgetFiller {
  std::vector<std::shared_ptr<WaveformImageBudget::Reservation>> held;
  // Reserves in pieces, as one reservation may not pass the per-image limit. With an unused budget
  // and 164095 bytes to leave, it takes three pieces of 67108864 and a last one of 66944769.
  explicit BudgetFiller(std::uint64_t leave) {
    const auto& state = *budget().state();
    for (;;) {
      const std::uint64_t free = state.totalLimit - state.usedBytes.load();
      if (free <= leave)
        break;
      WaveformImageBudget::Request request;
      request.bytes = std::min<std::uint64_t>(free - leave, state.perImageLimit);
      held.push_back(budget().reserve(request));
      // A refused reservation leaves the free bytes as they were, so going on would loop for ever.
      if (!held.back())
        break;
    }
  }
};

// A software image is charged height times stride plus 4096: 50 * 400 + 4096 = 24096 for 100 x 50.
// The same size as a native image has a stride of 512 and 51 rows, charged three times: 51 * 512 *
// 3 + 4096 = 82432.
TEST(WaveformRasterCache, ImageRequestsChargeSoftwareOnceAndNativeThrice) {
  struct Case {
    int width, height;
    float scale;
    bool software;
    bool usable;
    int pixelWidth = 0, pixelHeight = 0;
    std::uint64_t stride = 0, bytes = 0;
  };
  // Sizes are scaled to pixels first: 1060 x 240 at 1.5 becomes 1590 x 360, and 12.5 becomes 13.
  // The last five cases yield no request at all: an empty side, a zero or NaN scale, and sizes too
  // large to describe, such as 70000 x 70000 with 4.9 billion pixels.
  const Case cases[] = {
      {100, 50, 1.0f, true, true, 100, 50, 400, 50 * 400 + 4096},
      {100, 50, 1.0f, false, true, 100, 50, 512, 51 * 512 * 3 + 4096},
      {1060, 240, 1.5f, true, true, 1590, 360, 6360, 360 * 6360 + 4096},
      {10, 10, 1.25f, true, true, 13, 13, 52, 13 * 52 + 4096},
      {0, 50, 1.0f, true, false},
      {100, 50, 0.0f, true, false},
      {100, 50, std::nanf(""), true, false},
      {536870849, 1, 1.0f, true, false},
      {70000, 70000, 1.0f, true, false},
  };
  for (const auto& c : cases) {
    const auto request = WaveformRasterCache::imageRequest(c.width, c.height, c.scale, c.software);
    ASSERT_EQ(request.has_value(), c.usable) << c.width << "x" << c.height;
    if (!request)
      continue;
    EXPECT_EQ(request->width, c.pixelWidth);
    EXPECT_EQ(request->height, c.pixelHeight);
    EXPECT_EQ(request->lineStride, c.stride);
    EXPECT_EQ(request->bytes, c.bytes);
  }
}

TEST(WaveformRasterCache, AnEmptyAreaOrNoPeaksDrawsNothingAndDropsTheImage) {
  WaveformRasterCache cache;
  Target target(200, 100);
  const auto peaks = sinePeaks(200);
  cache.render(target.g, {0, 0, 200, 100}, peaks, 40.0f, wave, clip);
  ASSERT_TRUE(cache.storedImage().isValid());
  // Read while the 200 x 100 image is stored, so the counter includes its 100 * 800 + 4096 = 84096
  // bytes and must fall by just that much when the empty area drops it.
  const auto used = budget().state()->usedBytes.load();
  const auto releases = budget().state()->flaggedReleases.load();

  Target blank(200, 100);
  cache.render(blank.g, {0, 0, 0, 100}, peaks, 40.0f, wave, clip);
  EXPECT_FALSE(cache.storedImage().isValid());
  EXPECT_FALSE(cache.hasValidKey());
  EXPECT_EQ(blank.image.getPixelAt(100, 50).getAlpha(), 0);
  EXPECT_EQ(budget().state()->usedBytes.load(), used - WaveformRasterCache::imageRequest(200, 100, 1.0f, true)->bytes);
  EXPECT_EQ(budget().state()->flaggedReleases.load(), releases + 1) << "a stored image was released";

  // Stores an image again, so that the render without peaks has something to drop.
  cache.render(target.g, {0, 0, 200, 100}, peaks, 40.0f, wave, clip);
  cache.render(blank.g, {0, 0, 200, 100}, {}, 40.0f, wave, clip);
  EXPECT_FALSE(cache.storedImage().isValid());
  EXPECT_EQ(blank.image.getPixelAt(100, 50).getAlpha(), 0);
}

TEST(WaveformRasterCache, ASecondRenderBlitsTheSameImageUntilAColourChanges) {
  WaveformRasterCache cache;
  const auto peaks = sinePeaks(300);
  Target first(300, 120);
  cache.render(first.g, {0, 0, 300, 120}, peaks, 50.0f, wave, clip);
  // The address of the pixel data identifies the image: a repaint into a new one would show the
  // same colours, but at another address and with another grant.
  const auto* pixels = cache.storedImage().getPixelData();
  ASSERT_NE(pixels, nullptr);
  EXPECT_TRUE(WaveformImageCharge::find(cache.storedImage(), WaveformImageCharge::waveformProperty))
      << "the image carries its charge";
  const auto grants = granted();

  Target second(300, 120);
  cache.render(second.g, {0, 0, 300, 120}, peaks, 50.0f, wave, clip);
  EXPECT_EQ(cache.storedImage().getPixelData(), pixels) << "the same image";
  EXPECT_EQ(granted(), grants) << "no new reservation";
  for (const int x : {10, 100, 250})
    for (const int y : {10, 60, 100})
      EXPECT_EQ(first.image.getPixelAt(x, y), second.image.getPixelAt(x, y)) << x << "," << y;

  // No peak goes beyond 0.8, yet a change of the clipping colour alone is enough to make the
  // stored image stale.
  cache.render(second.g, {0, 0, 300, 120}, peaks, 50.0f, wave, juce::Colours::yellow);
  EXPECT_EQ(granted(), grants + 1) << "a new clipped colour renders anew";
  cache.invalidate();
  EXPECT_FALSE(cache.storedImage().isValid());
}

// An opaque face under the peaks is baked into the image: the image is
// copied, yet shows what drawing the face and then the peaks shows.
TEST(WaveformRasterCache, ABackdropIsBakedIntoAnOpaqueImage) {
  const auto peaks = sinePeaks(300);
  // Builds a backdrop from a number that identifies the face and a function that paints it. The
  // number is the colour alone, so two faces that differ only in their painting would count as the
  // same. The function captures the colour by value because it outlives this call.
  const auto face = [](juce::Colour colour) {
    return WaveformRasterCache::Backdrop{colour.getARGB(), [colour](juce::Graphics& g, juce::Rectangle<int> area) {
                                           g.setColour(colour);
                                           g.fillRect(area);
                                           g.setColour(juce::Colours::white.withAlpha(0.3f));
                                           g.fillEllipse(area.reduced(40, 20).toFloat());
                                         }};
  };
  const auto navy = face(juce::Colour(0xff1d212a));
  // The area is offset and smaller than the target, so an image blitted to the wrong place or
  // spilling over the red margin shows up in the comparison.
  const juce::Rectangle<int> area(20, 10, 300, 120);
  WaveformRasterCache cache;
  Target cached(340, 140);
  cached.g.fillAll(juce::Colours::red);
  cache.render(cached.g, area, peaks, 50.0f, wave, clip, &navy);
  ASSERT_TRUE(cache.storedImage().isValid());
  EXPECT_FALSE(cache.storedImage().hasAlphaChannel()) << "nothing to blend";

  // The reference is painted without the cache: the face first, then the peaks over it, in the
  // order the baked image must reproduce.
  Target drawn(340, 140);
  drawn.g.fillAll(juce::Colours::red);
  navy.paint(drawn.g, area);
  drawWaveformPeaks(drawn.g, area, peaks, 50.0f, wave, clip);
  // Blending onto an opaque image rounds a little differently.
  int furthest = 0;
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 340; ++x) {
      const auto c = cached.image.getPixelAt(x, y), d = drawn.image.getPixelAt(x, y);
      furthest = std::max({furthest, std::abs(c.getRed() - d.getRed()), std::abs(c.getGreen() - d.getGreen()),
                           std::abs(c.getBlue() - d.getBlue()), std::abs(c.getAlpha() - d.getAlpha())});
    }
  EXPECT_LE(furthest, 1);

  const auto grants = granted();
  const auto* pixels = cache.storedImage().getPixelData();
  cache.render(cached.g, area, peaks, 50.0f, wave, clip, &navy);
  EXPECT_EQ(cache.storedImage().getPixelData(), pixels) << "the same face blits";
  const auto grey = face(juce::Colour(0xff303744));
  cache.render(cached.g, area, peaks, 50.0f, wave, clip, &grey);
  EXPECT_EQ(granted(), grants + 1) << "another face renders anew";
  cache.render(cached.g, area, peaks, 50.0f, wave, clip);
  EXPECT_TRUE(cache.storedImage().hasAlphaChannel()) << "without a face, a transparent image";

  Target empty(340, 140);
  empty.g.fillAll(juce::Colours::red);
  cache.render(empty.g, area, {}, 50.0f, wave, clip, &navy);
  EXPECT_FALSE(cache.storedImage().isValid());
  // This point lies in the area but outside the ellipse, which starts at x = 60, so it shows the
  // plain face colour.
  EXPECT_EQ(empty.image.getPixelAt(25, 15), juce::Colour(0xff1d212a)) << "no peaks, yet the face";
  EXPECT_EQ(empty.image.getPixelAt(5, 5), juce::Colours::red);
}

TEST(WaveformRasterCache, AnImageOverTheLimitIsDrawnAsVectorsWithoutAskingAgain) {
  WaveformRasterCache cache;
  // 8200 x 2100 ARGB is about 66 MB, over the 64 MiB of one image.
  const auto peaks = sinePeaks(8200);
  Target target(120, 100);
  const auto refusals = refused();
  // The centre line of the area runs through the middle of the target.
  cache.render(target.g, {0, -1000, 8200, 2100}, peaks, 900.0f, wave, clip);
  EXPECT_FALSE(cache.storedImage().isValid());
  // One refusal, not two: trimming other caches cannot make room for an image that is over the
  // limit by itself.
  EXPECT_EQ(refused(), refusals + 1);
  // Column 60 has a peak of 0.8 * sin(3.0), about 0.11, which at an amplitude of 900 reaches some
  // 100 pixels either side of the centre at y = 50, so y = 90 is covered.
  EXPECT_GT(target.image.getPixelAt(60, 90).getAlpha(), 0) << "the vectors were drawn";
  cache.render(target.g, {0, -1000, 8200, 2100}, peaks, 900.0f, wave, clip);
  EXPECT_EQ(refused(), refusals + 1) << "a size that never fits is not retried";
  cache.render(target.g, {0, 0, 100, 100}, sinePeaks(100), 40.0f, wave, clip);
  EXPECT_TRUE(cache.storedImage().isValid()) << "a new key asks again";
}

TEST(WaveformRasterCache, AFullBudgetTrimsHiddenCachesAndRetriesOnce) {
  const auto peaks = sinePeaks(400);
  const auto bytes = WaveformRasterCache::imageRequest(400, 100, 1.0f, true)->bytes;
  WaveformRasterCache hidden, shown;
  Target target(400, 100);
  hidden.render(target.g, {0, 0, 400, 100}, peaks, 40.0f, wave, clip);
  ASSERT_TRUE(hidden.storedImage().isValid());
  // Hiding alone is not enough for the set-up: the residency update that follows makes the cache
  // take note of it, and so a candidate for trimming.
  hidden.setOwnerVisible(false);
  hidden.updateResidency(1000.0);
  {
    // Leaves one byte less than the 100 * 1600 + 4096 = 164096 needed, so the first request fails
    // and can succeed only once the hidden image is gone.
    BudgetFiller filler(bytes - 1);
    shown.render(target.g, {0, 0, 400, 100}, peaks, 40.0f, wave, clip);
    EXPECT_TRUE(shown.storedImage().isValid()) << "room made by the hidden cache";
    EXPECT_FALSE(hidden.storedImage().isValid());
  }

  // With nothing hidden to give up, it draws vectors and waits for a release.
  WaveformRasterCache waiting;
  {
    // The shown cache still holds its image here, but it is visible and so must not be robbed.
    BudgetFiller filler(bytes - 1);
    const auto refusals = refused();
    waiting.render(target.g, {0, 0, 400, 100}, peaks, 40.0f, wave, clip);
    EXPECT_FALSE(waiting.storedImage().isValid());
    EXPECT_EQ(refused(), refusals + 2) << "asked, trimmed, asked once more";
    waiting.render(target.g, {0, 0, 400, 100}, peaks, 40.0f, wave, clip);
    EXPECT_EQ(refused(), refusals + 2) << "no new attempt before a release";
    // This cache keeps no spares, so invalidating it really returns its bytes. With them there is
    // room for the waiting image even though the filler is still in place.
    shown.invalidate();
    waiting.render(target.g, {0, 0, 400, 100}, peaks, 40.0f, wave, clip);
    EXPECT_TRUE(waiting.storedImage().isValid()) << "a released image makes it try again";
  }
}

TEST(WaveformRasterCache, AHiddenOwnerDropsItsImageAfterTwoSeconds) {
  // Declared before the cache, which is given its address, so the cache is destroyed first. The
  // component is put on the desktop because JUCE reports a component as showing only when it has a
  // window.
  juce::Component owner;
  owner.setSize(300, 100);
  owner.addToDesktop(0);
  owner.setVisible(true);
  WaveformRasterCache cache;
  cache.setOwner(&owner, {});
  const auto peaks = sinePeaks(300);
  Target target(300, 100);
  cache.render(target.g, {0, 0, 300, 100}, peaks, 40.0f, wave, clip);
  ASSERT_TRUE(cache.storedImage().isValid());

  owner.setVisible(false);
  cache.setOwnerVisible(false);
  // The grace starts at the time passed here: 5000 plus 2000 ms makes 7000 the first moment at
  // which an unforced trim drops the image. Times are handed in, so the test need not wait.
  cache.updateResidency(5000.0);
  EXPECT_FALSE(cache.isResident());
  cache.trimImage(6999.0, false);
  EXPECT_TRUE(cache.storedImage().isValid()) << "kept during the grace";
  cache.trimImage(7000.0, false);
  EXPECT_FALSE(cache.storedImage().isValid());

  owner.setVisible(true);
  cache.setOwnerVisible(true);
  cache.updateResidency(8000.0);
  EXPECT_TRUE(cache.isResident());
  cache.render(target.g, {0, 0, 300, 100}, peaks, 40.0f, wave, clip);
  EXPECT_TRUE(cache.storedImage().isValid()) << "shown again, a fresh image";

  // A predicate that says no makes the cache non-resident too, and a forced
  // trim drops at once.
  bool keep = false;
  cache.setOwner(&owner, [&keep] { return keep; });
  cache.trimImage(9000.0, true);
  EXPECT_FALSE(cache.storedImage().isValid());
  owner.removeFromDesktop();
}

// An owner that moves between sounds hands the cache other peaks, then the
// first ones again: the image drawn for them comes back, pixel for pixel.
TEST(WaveformRasterCache, SparesBringBackTheImageOfPeaksDrawnBefore) {
  const auto first = sinePeaks(300, 0.8);
  const auto second = sinePeaks(300, 0.4);
  const auto third = sinePeaks(300, 0.2);
  WaveformRasterCache cache;
  // With room for one spare, invalidating puts the shown image aside instead of dropping it, and
  // putting a second aside pushes out the first.
  cache.keepSpareImages(1);
  Target target(300, 100);
  cache.render(target.g, {0, 0, 300, 100}, first, 40.0f, wave, clip);
  cache.invalidate();
  EXPECT_FALSE(cache.storedImage().isValid());
  EXPECT_EQ(cache.spareImageCount(), 1);
  cache.render(target.g, {0, 0, 300, 100}, second, 40.0f, wave, clip);
  cache.invalidate();
  Target drawn(300, 100);
  {
    // The scope ends the uncached reference before the counters are read. Otherwise its bytes
    // would be part of the reading and go missing from the sum checked later.
    WaveformRasterCache fresh;
    fresh.render(drawn.g, {0, 0, 300, 100}, second, 40.0f, wave, clip);
  }
  const auto grants = granted();
  const auto used = budget().state()->usedBytes.load();

  Target again(300, 100);
  // Size, colours and amplitude equal those of the earlier renders, so only the peaks can tell
  // which image is the right one.
  cache.render(again.g, {0, 0, 300, 100}, second, 40.0f, wave, clip);
  EXPECT_EQ(granted(), grants) << "blitted from the spare";
  EXPECT_EQ(cache.spareImageCount(), 0) << "the spare is the shown image now";
  EXPECT_TRUE(test::samePixels(again.image, drawn.image)) << "the spare equals a fresh draw";

  // One spare is kept: the first image went when the second was put aside.
  cache.invalidate();
  cache.render(target.g, {0, 0, 300, 100}, first, 40.0f, wave, clip);
  EXPECT_EQ(granted(), grants + 1) << "drawn anew";
  EXPECT_NE(cache.storedImage().getPixelData(), nullptr);
  EXPECT_EQ(cache.spareImageCount(), 1);
  EXPECT_EQ(budget().state()->usedBytes.load(), used + WaveformRasterCache::imageRequest(300, 100, 1.0f, true)->bytes)
      << "one shown image and one spare, each charged";

  // Other peaks at another size are never blitted again: they go.
  cache.invalidate();
  cache.render(target.g, {0, 0, 200, 100}, third, 40.0f, wave, clip);
  EXPECT_EQ(cache.spareImageCount(), 0);
}

TEST(WaveformRasterCache, SparesAreCappedAtAnEighthOfTheBudgetAndGoFirstWhenItRunsShort) {
  // About 8 MB each: four fit in an eighth of the 256 MiB, not five.
  const auto bytes = WaveformRasterCache::imageRequest(2000, 1000, 1.0f, true)->bytes;
  ASSERT_LE(4 * bytes, budget().state()->totalLimit / 8);
  ASSERT_GT(5 * bytes, budget().state()->totalLimit / 8);
  WaveformRasterCache cache;
  // Sixteen is far more than the six images drawn, so it is the byte cap that limits the spares
  // here and not the count.
  cache.keepSpareImages(16);
  Target target(100, 100);
  // Each round uses another level, from 0.1 to 0.6, so no spare matches and every round puts a
  // further image aside.
  for (int sound = 0; sound < 6; ++sound) {
    cache.render(target.g, {0, 0, 2000, 1000}, sinePeaks(2000, 0.1 + 0.1 * sound), 400.0f, wave, clip);
    cache.invalidate();
  }
  EXPECT_EQ(cache.spareImageCount(), 4);

  // A shown image that needs room takes it from the spares, its own and
  // another surface's alike.
  WaveformRasterCache other;
  other.keepSpareImages(16);
  other.render(target.g, {0, 0, 2000, 1000}, sinePeaks(2000, 0.9), 400.0f, wave, clip);
  other.invalidate();
  ASSERT_EQ(other.spareImageCount(), 1);
  {
    BudgetFiller filler(bytes - 1);
    // The level 0.95 matches no spare, so new bytes are needed. One spare would free enough, yet
    // all five go, those of both caches.
    cache.render(target.g, {0, 0, 2000, 1000}, sinePeaks(2000, 0.95), 400.0f, wave, clip);
    EXPECT_TRUE(cache.storedImage().isValid());
    EXPECT_EQ(cache.spareImageCount(), 0);
    EXPECT_EQ(other.spareImageCount(), 0);
  }
}

TEST(WaveformRasterCache, AHiddenOwnerDropsItsSparesWithItsImage) {
  juce::Component owner;
  owner.setSize(300, 100);
  owner.addToDesktop(0);
  owner.setVisible(true);
  WaveformRasterCache cache;
  cache.setOwner(&owner, {});
  cache.keepSpareImages(4);
  Target target(300, 100);
  cache.render(target.g, {0, 0, 300, 100}, sinePeaks(300, 0.5), 40.0f, wave, clip);
  cache.invalidate();
  ASSERT_EQ(cache.spareImageCount(), 1);
  // This cache has only a spare and no shown image, so the trims here act on the spare alone.
  cache.trimImage(1000.0, false);
  EXPECT_EQ(cache.spareImageCount(), 1) << "kept while the owner shows";

  owner.setVisible(false);
  cache.setOwnerVisible(false);
  cache.updateResidency(5000.0);
  cache.trimImage(6999.0, false);
  EXPECT_EQ(cache.spareImageCount(), 1) << "kept during the grace";
  cache.trimImage(7000.0, false);
  EXPECT_EQ(cache.spareImageCount(), 0);
  owner.removeFromDesktop();
}

TEST(WaveformRasterCache, TheHousekeeperRunsExactlyWhileASurfaceIsRegistered) {
  // Holds only if no cache from another test is still alive, so caches in this program must not be
  // static or leaked.
  EXPECT_TRUE(budget().surfaces().empty());
  EXPECT_FALSE(budget().housekeeping());
  {
    // Constructing a cache registers it and destroying it takes it out again, with no owner set
    // and nothing rendered. The housekeeper stops when the last one goes.
    WaveformRasterCache a, b;
    EXPECT_EQ(budget().surfaces().size(), 2u);
    EXPECT_TRUE(budget().housekeeping());
  }
  EXPECT_FALSE(budget().housekeeping());
}

TEST(WaveformRasterCache, ClippedColumnsAreColouredOnlyWhereTheyClip) {
  ColumnPeaks peaks = sinePeaks(200, 0.5);
  // Ten columns exceed 1.0 upwards only. At an amplitude of 45, 1.4 would reach 63 pixels above
  // the centre at y = 50 and leave the target; clamped to 1.0 it ends at y = 5, so y = 3 stays
  // black.
  for (int i = 90; i < 100; ++i)
    peaks[static_cast<std::size_t>(i)] = {-0.2, 1.4};
  WaveformRasterCache cache;
  Target target(200, 100);
  target.g.fillAll(juce::Colours::black);
  cache.render(target.g, {0, 0, 200, 100}, peaks, 45.0f, wave, clip);
  writeSnapshot("waveform-clipped-columns", target.image);
  // The bounds tell the two colours apart with some room for blending: the clipping colour has red
  // 236 and green 133, the wave colour red 117 and green 201.
  const auto isClip = [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 160; };
  const auto isWave = [](juce::Colour c) { return c.getGreen() > 170 && c.getRed() < 150; };
  EXPECT_TRUE(isClip(target.image.getPixelAt(95, 20))) << "a clipping column";
  EXPECT_TRUE(isWave(target.image.getPixelAt(50, 50))) << "an ordinary column";
  // Columns 80 and 110 lie on either side of the clipping run and do cover y = 45, reaching about
  // 17 and 16 pixels from the centre, so these points test drawn columns, not empty background.
  EXPECT_FALSE(isClip(target.image.getPixelAt(80, 45)));
  EXPECT_FALSE(isClip(target.image.getPixelAt(110, 45)));
  EXPECT_EQ(target.image.getPixelAt(95, 3), juce::Colours::black) << "clamped to the amplitude";
}

} // namespace
} // namespace sorvane::prototype
