/*
 * Shows the Sampler view's menus and acts on their choices. The menus for reopenable sources and
 * for a cue pad each capture a request, suspend editing and set interactionOpen; both end in
 * applySamplerViewMenuChoice, which releases the two again and acts only while the request is
 * still current. The recent samples menu stands apart: it captures no request, leaves editing
 * alone and passes its file straight to loadSamplerMenuSource.
 */
#include "workspace/window/AppWorkspace.h"

#include "app/ui/RecentSampleMenu.h"
#include "browser/view/BrowsePage.h"
#include "workspace/window/SamplerSourceMenus.h"

namespace sorvane::prototype {
namespace {

namespace detail = sampler_menu_detail;

// Both values are upper limits for the recent samples list, and its size when no display is found.
constexpr int recentMenuWidth = 580;
constexpr int recentMenuHeight = 448;

} // namespace

bool AppWorkspace::samplerMenusMayOpen() const {
  // The two request menus set interactionOpen while they are shown, so this also keeps a second
  // one from opening over the first.
  return page() == static_cast<int>(WorkspaceView::Sampler) && !kitSession.isPreparationInFlight() &&
         !kitSession.isConfirmationOpen() && !interactionOpen && !selectedPadsOpen && !kitSession.samplerLoadInFlight &&
         !kitSession.pendingCueAssignment && !kitSession.samplerBusy;
}

void AppWorkspace::chooseCurrentSamplerViewSource(juce::Component* anchor) {
  if (!samplerMenusMayOpen())
    return;
  const auto choices = kitSession.reopenableSamplerPads();
  // Editing is suspended only once there is something to show, so an empty list returns with
  // nothing to resume.
  if (choices.empty() || !suspendEditing())
    return;
  // The request carries the same state and generations as the cue-pad
  // menu's, so that its choice passes the same checks.
  auto request = kitSession.captureSamplerMenuRequest(-1);
  // Kept with the request so that the chosen item number is read against the very list the menu
  // was built from, even if the pads change meanwhile.
  request.choices = choices;
  interactionOpen = true;
  const auto texts = workspace::samplerSourceMenuTexts(*kitSession.state(), choices, kitSession.samplerRenderRoot);
  shownSamplerMenu = detail::buildCurrentSourcesMenu(texts, &getLookAndFeel());
  shownSamplerMenuRequest = request;
  auto* target = anchor != nullptr ? anchor : static_cast<juce::Component*>(&samplerPage->view());
  juce::Component::SafePointer<AppWorkspace> self(this);
  showTrackedMenu(shownSamplerMenu, juce::PopupMenu::Options().withTargetComponent(target).withMinimumWidth(180),
                  [self, request](int item) {
                    // Handled in a later message, after the menu's callback has returned; the
                    // SafePointer covers a window deleted in between.
                    juce::MessageManager::callAsync([self, request, item] {
                      if (auto* workspace = self.getComponent())
                        workspace->currentSamplerMenuChosen(request, item);
                    });
                  });
}

void AppWorkspace::currentSamplerMenuChosen(SamplerViewMenuRequest request, int item) {
  // A missing or set closing flag ends the matter here, without touching editing or the controls.
  if (request.closing == nullptr || request.closing->load())
    return;
  // Item IDs count from 1, and a dismissed menu gives 0. With three choices, items 1 to 3 pass and
  // item 2 takes choices[1]. The project revision and output rate must also be those of the
  // opening.
  const bool valid = item >= 1 && item <= static_cast<int>(request.choices.size()) &&
                     request.projectRevision == kitSession.projectChanges() &&
                     request.outputRate == kitSession.engineOutputRate();
  if (valid)
    request.pad = request.choices[static_cast<std::size_t>(item - 1)];
  // Called for a refused choice as well, because it clears interactionOpen and resumes editing.
  applySamplerViewMenuChoice(request, valid ? detail::usePadId : 0);
}

void AppWorkspace::chooseSamplerViewPadMenu(int pad, juce::Component* anchor) {
  // Integer division finds the first pad of the selected pad's bank of 16: pad 37 gives 37 / 16 =
  // 2 and a start of 32, so only pads 32 to 47 get a menu.
  const int bankStart = kitSession.selectedPad() / 16 * 16;
  if (!samplerMenusMayOpen() || pad < bankStart || pad >= bankStart + 16 || !suspendEditing())
    return;
  const auto index = static_cast<std::size_t>(pad);
  // A pad inside an active selection stands for the whole selection; a pad outside it is handled
  // alone.
  const bool inSelection = kitSession.selectionMode && kitSession.padSelection.test(index);
  // The targets are fixed in the request as the menu opens, so a later change of selection does
  // not change which pads a clear reaches.
  auto request = kitSession.captureSamplerMenuRequest(pad);
  if (inSelection)
    request.targets = kitSession.padSelection;
  else
    request.targets.set(index);
  interactionOpen = true;

  const auto& state = *kitSession.state();
  const bool recorded = state.padCueSources[index].has_value();
  const int count = inSelection ? static_cast<int>(kitSession.padSelection.count()) : 1;
  shownSamplerMenu =
      detail::buildCuePadMenu(recorded, count, inSelection || recorded,
                              workspace::cueBankClearable(state, kitSession.selectedPad()), &getLookAndFeel());
  shownSamplerMenuRequest = request;
  auto* target = anchor != nullptr ? anchor : static_cast<juce::Component*>(&samplerPage->view());
  juce::Component::SafePointer<AppWorkspace> self(this);
  showTrackedMenu(shownSamplerMenu, juce::PopupMenu::Options().withTargetComponent(target).withMinimumWidth(160),
                  [self, request](int item) {
                    juce::MessageManager::callAsync([self, request, item] {
                      if (auto* workspace = self.getComponent())
                        workspace->applySamplerViewMenuChoice(request, item);
                    });
                  });
}

void AppWorkspace::applySamplerViewMenuChoice(const SamplerViewMenuRequest& request, int item) {
  // Released before the checks, so that a dismissed menu or an outdated choice cannot leave the
  // view blocked.
  interactionOpen = false;
  const bool current = kitSession.samplerMenuRequestCurrent(request);
  resumeEditing(current);
  // The range test relies on usePadId, clearPadsId and clearAllId being in this order with no
  // other ID between them, since the last branch below takes whatever remains as clear all.
  if (item < detail::usePadId || item > detail::clearAllId || !current ||
      page() != static_cast<int>(WorkspaceView::Sampler) || selectedPadsOpen ||
      !kitSession.samplerMenuChoiceAllowed(request)) {
    refreshControls(false);
    return;
  }
  if (item == detail::usePadId) {
    // Reads the captured state, the one the menu was built from. request.pad is a real index by
    // now: the sources menu starts with -1 but fills it in before it passes usePadId.
    const auto& recorded = request.state->padCueSources[static_cast<std::size_t>(request.pad)];
    if (recorded && loadSamplerMenuSource)
      loadSamplerMenuSource(juce::File(), *recorded);
  } else if (item == detail::clearPadsId) {
    kitSession.clearOrNormalizeSelectedPads(request.targets, true, request.playbackGeneration);
  } else {
    // Unlike the targets above, the bank is worked out from the pad selected now: pad 20 gives
    // pads 16 to 31. It goes to confirmClearPads instead of being cleared directly.
    std::bitset<padCount> bank;
    const int first = kitSession.selectedPad() / 16 * 16;
    for (int pad = first; pad < first + 16; ++pad)
      bank.set(static_cast<std::size_t>(pad));
    confirmClearPads(bank);
  }
  refreshControls(false);
}

void AppWorkspace::showRecentSamples(juce::Component* anchor) {
  std::vector<juce::File> files;
  // Without a browse page the list stays empty and the menu shows its disabled line.
  if (browsePage != nullptr)
    files = browsePage->fileBrowser().library().recent();
  juce::PopupMenu menu;
  menu.setLookAndFeel(&getLookAndFeel());
  std::shared_ptr<std::optional<juce::File>> chosen;
  if (files.empty()) {
    menu.addItem(1, "No recent samples", false, false);
  } else {
    int width = recentMenuWidth, height = recentMenuHeight;
    const auto bounds = (anchor != nullptr ? static_cast<juce::Component*>(anchor) : this)->getScreenBounds();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds)) {
      // Leaves 32 free in each direction; the width is limited further when the body is built. A
      // user area of 1280 by 400 gives 1248 by 368, and so a list of 580 by 368.
      width = display->userArea.getWidth() - 32;
      height = juce::jmin(display->userArea.getHeight() - 32, recentMenuHeight);
    }
    // Kept as a plain pointer just long enough to read its slot; the unique_ptr passed to
    // addCustomItem then takes ownership.
    auto* body = new RecentSampleMenu(std::move(files), kitSession.recentMenuJobs(), juce::jmin(width, recentMenuWidth),
                                      height, kitSession.shutdownFlag(), false);
    chosen = body->chosenFile();
    menu.addCustomItem(1, std::unique_ptr<juce::PopupMenu::CustomComponent>(body), nullptr, "Recent samples");
  }
  // Only the shown menu may hold the list: it goes when the menu closes,
  // which stops its check.
  shownSamplerMenu = chosen == nullptr ? menu : juce::PopupMenu();
  recentSampleChoice = chosen;
  juce::Component::SafePointer<AppWorkspace> self(this);
  auto options = juce::PopupMenu::Options();
  if (anchor != nullptr)
    options = options.withTargetComponent(anchor);
  // The callback shares ownership of the slot, so the choice can still be read after the menu and
  // its body are gone.
  menu.showMenuAsync(options, [self, chosen](int item) {
    if (auto* workspace = self.getComponent())
      workspace->recentSampleChosen(item, chosen);
  });
}

void AppWorkspace::recentSampleChosen(int item, const std::shared_ptr<std::optional<juce::File>>& chosen) {
  // A refused load reports itself.
  if (item == 1 && chosen != nullptr && chosen->has_value() && loadSamplerMenuSource)
    loadSamplerMenuSource(**chosen, std::nullopt);
}

} // namespace sorvane::prototype
