/*
 * Opens the sampler view's popup menus for current sources, a cue pad and recent samples, and
 * carries out the answers. The first two suspend editing, mark an interaction open and keep a
 * request with the session's state; their answers end in applySamplerViewMenuChoice, which lifts
 * both marks before it judges whether the request still holds. The recent list takes neither step,
 * and its file comes back through a slot shared with the list. Loads go through
 * loadSamplerMenuSource, so a choice loads nothing until that callback is set.
 */
#include "sampler/view/SamplerPage.h"

#include "app/ui/RecentSampleMenu.h"
#include "sampler/view/SamplerSourceMenus.h"

namespace sorvane::prototype {
namespace {

namespace detail = sampler_menu_detail;

// Upper limits for the recent list; showRecentSamples goes below them on a small display.
constexpr int recentMenuWidth = 580;
constexpr int recentMenuHeight = 448;

} // namespace

// The two request menus ask this before they change anything, so a refusal leaves nothing to undo.
bool SamplerPage::samplerMenusMayOpen() const {
  return pageShown && !session.preparations().inFlight() && !session.document().isConfirmationOpen() &&
         !frame.interactionOpen() && !frame.selectedPadsMenuOpen() && !session.samplerSources().loadInFlight() &&
         !session.cueAssignment().waiting() && !session.samplerOperations().busy();
}

void SamplerPage::chooseCurrentSamplerViewSource(juce::Component* anchor) {
  if (!samplerMenusMayOpen())
    return;
  // An empty list must return before suspendEditing is reached, since it is the menu's answer that
  // resumes editing.
  const auto choices = session.samplerMenus().reopenablePads();
  if (choices.empty() || !frame.suspendEditing())
    return;
  // The request carries the same state and generations as the cue-pad
  // menu's, so that its choice passes the same checks.
  auto request = session.samplerMenus().capture(-1);
  // Menu items are numbered by their place in this list, so the request carries it for
  // currentSamplerMenuChosen to look up.
  request.choices = choices;
  frame.setInteractionOpen(true);
  const auto texts = workspace::samplerSourceMenuTexts(*session.state(), choices, session.samplerStems().renderRoot());
  shownSamplerMenu = detail::buildCurrentSourcesMenu(texts, &samplerView.getLookAndFeel());
  shownSamplerMenuRequest = request;
  showSamplerMenu(anchor, 180, [this, request](int item) { currentSamplerMenuChosen(request, item); });
}

void SamplerPage::showSamplerMenu(juce::Component* anchor, int width, std::function<void(int)> answer) {
  auto* target = anchor != nullptr ? anchor : static_cast<juce::Component*>(&samplerView);
  juce::Component::SafePointer<juce::Component> self(&samplerView);
  frame.showTrackedMenu(shownSamplerMenu,
                        juce::PopupMenu::Options().withTargetComponent(target).withMinimumWidth(width),
                        [self, answer = std::move(answer)](int item) {
                          // The answer runs in a later message, after the menu's callback has
                          // returned, and is dropped if the view has been deleted by then.
                          juce::MessageManager::callAsync([self, answer, item] {
                            if (self != nullptr)
                              answer(item);
                          });
                        });
}

void SamplerPage::currentSamplerMenuChosen(SamplerViewMenuRequest request, int item) {
  // With the closing flag absent or set, the method returns before it touches the session or the
  // frame.
  if (request.closing == nullptr || request.closing->load())
    return;
  // Items count from 1, and a dismissed menu gives 0. With three choices, item 3 picks choices[2],
  // while 0 and 4 are invalid. A changed project or output rate also voids the answer.
  const bool valid = item >= 1 && item <= static_cast<int>(request.choices.size()) &&
                     request.projectRevision == session.document().changes() &&
                     request.outputRate == session.engineOutputRate();
  if (valid)
    request.pad = request.choices[static_cast<std::size_t>(item - 1)];
  // An invalid answer is still passed on, as 0, because the called method is what ends the
  // interaction and resumes editing.
  applySamplerViewMenuChoice(request, valid ? detail::usePadId : 0);
}

void SamplerPage::chooseSamplerViewPadMenu(int pad, juce::Component* anchor) {
  // Integer division rounds down to the first pad of the selected bank: if slots were 16, selected
  // pad 21 would give 16, and pads 16 to 31 would pass the test below.
  const int bankStart = session.selectedPad() / slots * slots;
  if (!samplerMenusMayOpen() || pad < bankStart || pad >= bankStart + slots || !frame.suspendEditing())
    return;
  const auto index = static_cast<std::size_t>(pad);
  // A pad inside the active selection stands for the whole selection, and one outside it for
  // itself alone; the count shown in the menu follows the same rule.
  const bool inSelection = session.padSelection().active() && session.padSelection().pads().test(index);
  auto request = session.samplerMenus().capture(pad);
  if (inSelection)
    request.targets = session.padSelection().pads();
  else
    request.targets.set(index);
  frame.setInteractionOpen(true);

  const auto& state = *session.state();
  const bool recorded = state.padCueSources[index].has_value();
  const int count = inSelection ? static_cast<int>(session.padSelection().pads().count()) : 1;
  shownSamplerMenu =
      detail::buildCuePadMenu(recorded, count, inSelection || recorded,
                              workspace::cueBankClearable(state, session.selectedPad()), &samplerView.getLookAndFeel());
  shownSamplerMenuRequest = request;
  showSamplerMenu(anchor, 160, [this, request](int item) { applySamplerViewMenuChoice(request, item); });
}

void SamplerPage::applySamplerViewMenuChoice(const SamplerViewMenuRequest& request, int item) {
  // These steps run for a dismissal too, or the page would stay locked. Whether the request is
  // current is settled before resumeEditing, which needs the result.
  frame.setInteractionOpen(false);
  const bool current = session.samplerMenus().requestCurrent(request);
  frame.resumeEditing(current);
  // The page is tested again here because it may have changed while the menu was up.
  if (item < detail::usePadId || item > detail::clearAllId || !current || !pageShown || frame.selectedPadsMenuOpen() ||
      !session.samplerMenus().choiceAllowed(request)) {
    frame.refreshControls(false);
    return;
  }
  if (item == detail::usePadId) {
    // The source comes from the state the request kept, not from the session's present one. The
    // pad is a real index by now: the current-sources menu starts with -1 but fills in its choice
    // before it sends usePadId.
    const auto& recorded = request.state->padCueSources[static_cast<std::size_t>(request.pad)];
    if (recorded && loadSamplerMenuSource)
      loadSamplerMenuSource(juce::File(), *recorded);
  } else if (item == detail::clearPadsId) {
    session.selectedPadEdits().clearOrNormalizeSelectedPads(request.targets, true, request.playbackGeneration);
  } else {
    // This choice ignores the request's targets: it takes the bank of the pad selected now and
    // asks for confirmation instead of clearing at once.
    std::bitset<padCount> bank;
    const int first = session.selectedPad() / slots * slots;
    for (int pad = first; pad < first + slots; ++pad)
      bank.set(static_cast<std::size_t>(pad));
    frame.confirmClearPads(bank);
  }
  frame.refreshControls(false);
}

void SamplerPage::showRecentSamples(juce::Component* anchor) {
  auto files = frame.recentSamples();
  juce::PopupMenu menu;
  menu.setLookAndFeel(&samplerView.getLookAndFeel());
  std::shared_ptr<std::optional<juce::File>> chosen;
  if (files.empty()) {
    menu.addItem(1, "No recent samples", false, false);
  } else {
    // A user area of 1920 by 1080 gives 1888 by 448, and the width is cut to 580 when the list is
    // made. An area of 500 by 400 gives 468 by 368.
    int width = recentMenuWidth, height = recentMenuHeight;
    const auto bounds = (anchor != nullptr ? anchor : samplerView.getTopLevelComponent())->getScreenBounds();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds)) {
      width = display->userArea.getWidth() - 32;
      height = juce::jmin(display->userArea.getHeight() - 32, recentMenuHeight);
    }
    auto* body = new RecentSampleMenu(std::move(files), session.recentMenus().fileChecks(),
                                      juce::jmin(width, recentMenuWidth), height, session.shutdownFlag(), false);
    // The slot is shared so that the choice can still be read once the menu, which owns the list,
    // is gone.
    chosen = body->chosenFile();
    menu.addCustomItem(1, std::unique_ptr<juce::PopupMenu::CustomComponent>(body), nullptr, "Recent samples");
  }
  // Only the shown menu may hold the list: it goes when the menu closes,
  // which stops its check.
  shownSamplerMenu = chosen == nullptr ? menu : juce::PopupMenu();
  recentSampleChoice = chosen;
  juce::Component::SafePointer<juce::Component> self(&samplerView);
  auto options = juce::PopupMenu::Options();
  if (anchor != nullptr)
    options = options.withTargetComponent(anchor);
  menu.showMenuAsync(options, [this, self, chosen](int item) {
    if (self != nullptr)
      recentSampleChosen(item, chosen);
  });
}

// The whole list is the single item 1, so the file is read from the slot. The slot is null for the
// "No recent samples" menu.
void SamplerPage::recentSampleChosen(int item, const std::shared_ptr<std::optional<juce::File>>& chosen) {
  // A refused load reports itself.
  if (item == 1 && chosen != nullptr && chosen->has_value() && loadSamplerMenuSource)
    loadSamplerMenuSource(**chosen, std::nullopt);
}

} // namespace sorvane::prototype
