/*
 * Checks pad addresses, the pad with its layer limit and equality, and the layer's setters. An
 * address converts between an index and a bank and slot; a pad keeps layers in the order they were
 * added, and that order is part of its value.
 */
#include "kit/Pad.h"
#include "kit/PadAddress.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/KitBuilders.h"

#include <gtest/gtest.h>

namespace sorvane::domain {
namespace {

using test::testId;
using test::testLayer;
using test::throwsExactly;

TEST(PadAddress, IndexBankAndSlotArithmetic) {
  const PadAddress last = PadAddress::fromIndex(127);
  EXPECT_EQ(last.bank(), 7);
  EXPECT_EQ(last.slot(), 15);
  // The index is bank * 16 + slot, here 2 * 16 + 3 = 35; likewise 127 splits into bank 7 and slot
  // 15.
  EXPECT_EQ(PadAddress(2, 3).index(), 35u);
  EXPECT_EQ(PadAddress::fromIndex(16), PadAddress(1, 0));
  for (std::size_t i = 0; i < 128; ++i)
    EXPECT_EQ(PadAddress::fromIndex(i).index(), i);

  EXPECT_TRUE(throwsExactly<std::out_of_range>([] { PadAddress::fromIndex(128); }, "Pad index must be in [0, 127]"));
  const char* address = "Pad address must use bank [0, 7] and slot [0, 15]";
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { PadAddress(8, 0); }, address));
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { PadAddress(0, 16); }, address));
  // Cut to eight bits, 256 would become the valid bank 0, so the range must be checked before any
  // narrowing.
  EXPECT_TRUE(throwsExactly<std::out_of_range>([&] { PadAddress(256, 0); }, address));
}

TEST(Pad, NewPadIsDefaultAndHoldsAtMostSixteenLayers) {
  Pad pad(testId<PadId>(1));
  EXPECT_TRUE(pad.isDefault());
  EXPECT_TRUE(pad.isEmpty());
  EXPECT_EQ(pad.name(), "");
  EXPECT_EQ(pad.playback(), PadPlaybackSettings{});
  EXPECT_EQ(pad.appearance(), PadAppearance{});

  for (std::uint32_t i = 0; i < 16; ++i)
    pad.addLayer(testLayer(i + 1, 1));
  EXPECT_TRUE(throwsExactly<std::length_error>([&] { pad.addLayer(testLayer(99, 1)); },
                                               "A pad cannot contain more than 16 layers"));
  // The refused seventeenth layer leaves the pad as it was, with id 16 still last.
  EXPECT_EQ(pad.layers().size(), 16u);
  EXPECT_EQ(pad.layers().back().id(), testId<LayerId>(16));
  EXPECT_FALSE(pad.isDefault());
}

TEST(Pad, EqualityFollowsLayerOrderAndEveryField) {
  Pad a(testId<PadId>(1));
  Pad b(testId<PadId>(1));
  a.addLayer(testLayer(1, 1));
  a.addLayer(testLayer(2, 1));
  b.addLayer(testLayer(2, 1));
  b.addLayer(testLayer(1, 1));
  // Both pads hold the same two layers, and only their order differs.
  EXPECT_FALSE(a == b);

  Pad c = a;
  EXPECT_TRUE(a == c);
  SampleEditSettings louder;
  louder.gain = 100;
  Pad d(testId<PadId>(1));
  d.addLayer(testLayer(1, 1, louder));
  d.addLayer(testLayer(2, 1));
  EXPECT_FALSE(a == d);
  // The pad's own id takes part in equality, so two empty pads with different ids are not equal.
  EXPECT_FALSE(Pad(testId<PadId>(1)) == Pad(testId<PadId>(2)));
}

TEST(Layer, RebindAndSetEditReplaceTheirParts) {
  Layer layer = testLayer(1, 1);
  SampleEditSettings edit;
  edit.reverse = true;
  layer.rebind(testId<SampleId>(2), edit);
  EXPECT_EQ(layer.sampleId(), testId<SampleId>(2));
  EXPECT_TRUE(layer.edit().reverse);
  layer.setEdit({});
  EXPECT_EQ(layer.edit(), SampleEditSettings{});
  // Neither rebinding nor a new edit changes the layer's id, by which a kit finds it.
  EXPECT_EQ(layer.id(), testId<LayerId>(1));
}

} // namespace
} // namespace sorvane::domain
