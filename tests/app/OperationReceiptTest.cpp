/*
 * Checks a notice that shows a message about a file, hides itself after a period without use, and
 * offers one button to reveal the file and one to close. Messages must be pumped for anything to
 * happen after a call, because the hiding and the triggered clicks arrive through the message
 * loop.
 */
#include "app/ui/OperationReceipt.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

class OperationReceiptTest : public GuiTest {};

TEST_F(OperationReceiptTest, ShowsTheMessageAndHidesAfterTwelveSecondsUnused) {
  juce::Component header;
  header.setSize(600, 60);
  ui::OperationReceipt receipt;
  // addChildComponent leaves visibility alone, so the next check sees the receipt's own starting
  // state; addAndMakeVisible would defeat it.
  header.addChildComponent(receipt);
  receipt.setBounds(40, 6, 520, 46);
  EXPECT_FALSE(receipt.isVisible());
  const juce::File bounce("/tmp/Sorvane bounce/pad 3.wav");
  receipt.show("Bounced pad 3", bounce);
  EXPECT_TRUE(receipt.isVisible());
  EXPECT_EQ(receipt.messageLabel().getText(), "Bounced pad 3");
  EXPECT_EQ(receipt.messageLabel().getTooltip(), "Bounced pad 3\n/tmp/Sorvane bounce/pad 3.wav");
  EXPECT_EQ(receipt.getTitle(), "Bounced pad 3");
  EXPECT_EQ(receipt.dismissButton().getBounds().getWidth(), 28);
  EXPECT_EQ(receipt.showInFolderButton().getBounds().getWidth(), 122);
  EXPECT_EQ(receipt.dismissButton().getRight(), 520 - 12);

  const auto image = paintComponent(receipt);
  writeSnapshot("operation-receipt", image);
  EXPECT_TRUE(near(image.getPixelAt(6, 23), juce::Colour(0xff29332f), 2));

  // Eleven real seconds stay just short of the twelve, which catches a receipt that hides too
  // early.
  pumpMessages(11000);
  EXPECT_TRUE(receipt.isVisible());
  EXPECT_TRUE(pumpMessagesUntil([&] { return !receipt.isVisible(); }))
      << "hidden at the first tick after 12 s with the mouse elsewhere";
}

TEST_F(OperationReceiptTest, ShowInFolderRevealsOnlyARealTargetAndTheCloseButtonHides) {
  ui::OperationReceipt receipt;
  receipt.setSize(520, 46);
  std::vector<juce::File> revealed;
  receipt.reveal = [&revealed](const juce::File& file) { revealed.push_back(file); };
  // triggerClick posts the click rather than running it, so messages are pumped before the list is
  // checked. Nothing has been shown yet, so the target is still empty.
  receipt.showInFolderButton().triggerClick();
  pumpMessages(20);
  EXPECT_TRUE(revealed.empty()) << "an empty target does nothing";
  receipt.show("Saved project", juce::File("/tmp/kit.sorvane"));
  receipt.showInFolderButton().triggerClick();
  pumpMessagesUntil([&] { return !revealed.empty(); });
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0].getFullPathName(), "/tmp/kit.sorvane");
  receipt.dismissButton().triggerClick();
  EXPECT_TRUE(pumpMessagesUntil([&] { return !receipt.isVisible(); }));
}

} // namespace
} // namespace sorvane::test
