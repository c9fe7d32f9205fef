/*
 * Runs pad clears, bounces and drag transfers as two halves around a question or gesture that the
 * window handles. The first half refuses while something else is busy and hands out a capture of
 * what it saw; the second compares that capture with the session before it commits through the
 * session's pad operations. The Edit view stays suspended between the halves, so the paths that
 * refuse, cancel or fail must resume it. The bounce calls never suspend it themselves: they count
 * on a caller that did.
 */
#include "workspace/view/PadActions.h"

#include "kit/PadAddress.h"

namespace sorvane::prototype {
namespace {

constexpr int slotsPerBank = static_cast<int>(domain::PadAddress::slotsPerBank);

} // namespace

PadActions::PadActions(workspace::Session& s, PadMenuHost& h) : session(s), host(h) {}

std::optional<PadActions::ClearPrompt> PadActions::clearPrompt(const std::optional<Pads>& pads) {
  // These checks come before suspendEditing, so a refusal here leaves the Edit view untouched.
  if (session.preparations().inFlight() || session.document().isConfirmationOpen() || host.padChoiceOpen() ||
      host.selectedPadsMenuOpen())
    return std::nullopt;
  // An explicit set wins over the selection, and the selection over the current pad. An explicit
  // but empty set does not fall back: it ends at the none() test below, before the Edit view is
  // suspended.
  Pads targets;
  if (pads)
    targets = *pads;
  else if (session.padSelection().active())
    targets = session.padSelection().pads();
  else
    targets.set(static_cast<std::size_t>(session.selectedPad()));
  if (targets.none() || !host.suspendEditing())
    return std::nullopt;
  ClearPrompt prompt;
  prompt.state = session.state();
  prompt.pad = session.selectedPad();
  prompt.outputGeneration = session.choiceGeneration();
  prompt.targets = targets;
  // Stays set until clearAnswered lowers it, so that call must follow for a cancel too; meanwhile
  // a second prompt and a bounce are refused.
  session.document().setConfirmationOpen(true);
  host.refreshTitle();

  // The bank comes from the current pad, not from the targets. With 16 slots a bank, pad 18 gives
  // bank 1, pads 16 to 31, and the button reads "Clear Bank 2". The same 16 pads taken from the
  // selection read "Clear 16 pads", since only an explicit set can count as a whole bank.
  const int bank = prompt.pad / slotsPerBank;
  Pads bankPads;
  for (int slot = 0; slot < slotsPerBank; ++slot)
    bankPads.set(static_cast<std::size_t>(bank * slotsPerBank + slot));
  const bool wholeBank = pads.has_value() && targets == bankPads;
  const auto count = static_cast<int>(targets.count());
  prompt.button = wholeBank    ? "Clear Bank " + juce::String(bank + 1)
                  : count == 1 ? juce::String("Clear pad")
                               : "Clear " + juce::String(count) + " pads";
  prompt.title = prompt.button + "?";
  prompt.message = wholeBank ? juce::String("You can undo this change.")
                             : "Remove the sounds and playback settings from " +
                                   (count == 1 ? juce::String("this pad") : "these " + juce::String(count) + " pads") +
                                   "? You can undo this change.";
  return prompt;
}

void PadActions::clearAnswered(const ClearPrompt& prompt, int answer) {
  session.document().setConfirmationOpen(false);
  const bool unchanged = prompt.state == session.state() && prompt.pad == session.selectedPad() &&
                         !host.padChoiceOpen() && session.choiceGenerationHolds(prompt.outputGeneration);
  const bool clears = answer == 1 && unchanged;
  // The Edit view resumes on every answer and before the clear runs; the argument is false only
  // when the clear goes ahead.
  host.resumeEditing(!clears);
  host.refreshTitle();
  if (clears)
    session.padOperations().clearSelectedPads(prompt.targets, prompt.outputGeneration);
  else if (answer == 1)
    host.showError("The kit or audio output changed. Please choose Clear again.");
}

juce::File PadActions::suggestedBounceFolder() const {
  const auto& project = session.document().file();
  const bool untitled = project == juce::File();
  const auto parent =
      untitled ? juce::File::getSpecialLocation(juce::File::userDocumentsDirectory) : project.getParentDirectory();
  // A project file named "Kit" with any extension suggests "Kit bounced" in its own folder. If
  // that exists, JUCE appends a number in brackets, such as "Kit bounced (2)". Nothing is created
  // on disk here.
  const auto name = untitled ? juce::String("Bounced pads") : project.getFileNameWithoutExtension() + " bounced";
  return parent.getNonexistentChildFile(name, "", true);
}

bool PadActions::mayChooseSelectedBounce() {
  if (session.preparations().inFlight() || session.document().isConfirmationOpen() || host.padChoiceOpen() ||
      !session.outputCurrent()) {
    host.resumeEditing(true);
    return false;
  }
  return true;
}

PadMenuCapture PadActions::selectedBounceCapture() const {
  return {session.state(), session.selectedPad(), session.choiceGeneration()};
}

void PadActions::selectedBounceChosen(const juce::File& folder, const PadMenuCapture& capture, Pads pads) {
  // The selected pad is left out on purpose of this test: choosing another pad meanwhile changes
  // only the argument to resumeEditing below, while the bounce still runs on the pads passed in.
  const bool unchanged = capture.state == session.state() && !session.preparations().inFlight() &&
                         !session.document().isConfirmationOpen() &&
                         session.choiceGenerationHolds(capture.outputGeneration);
  // Comes before the early returns, so a cancelled chooser, which gives an empty file, releases
  // the Edit view as well.
  host.resumeEditing(folder != juce::File() && unchanged && capture.pad == session.selectedPad());
  if (folder == juce::File())
    return;
  if (!unchanged) {
    host.showError("The kit or audio output changed while choosing a bounce folder. Please choose again.");
    return;
  }
  session.padOperations().bounceSelectedPads(folder, pads);
}

bool PadActions::mayStartDrag(int source, std::optional<domain::SampleEditSettings>& settings) {
  if (session.padSelection().pads().count() > 1 || source < 0 || source >= workspace::Session::padCount ||
      host.padChoiceOpen() || host.selectedPadsMenuOpen() || !session.padOperations().mayStartPadDrag(source))
    return false;
  if (!host.suspendEditing())
    return false;
  // An empty current pad is no obstacle: the drag starts with no settings. A loaded one must yield
  // its settings, or the drag is refused and the Edit view resumed. After a true return the Edit
  // view stays suspended until the drop is dealt with.
  settings.reset();
  if (session.state()->padLoaded(session.selectedPad())) {
    settings = host.currentEditSettings();
    if (!settings) {
      host.resumeEditing(true);
      return false;
    }
  }
  return true;
}

bool PadActions::dropped(const workspace::PadOperationPart::Drag& drag, int destination, bool copy) {
  const bool same = session.padOperations().padDragCurrent(drag);
  if (destination < 0 || destination >= workspace::Session::padCount || destination == drag.source || !same ||
      !session.choiceGenerationHolds(drag.outputGeneration)) {
    host.resumeEditing(same);
    return false;
  }
  // Nothing is committed or resumed yet; transferAnswered finishes the drop. A false return only
  // means that no question is needed, not that the transfer succeeded.
  if (session.padOperations().padTransferAsks(drag, destination))
    return true;
  if (!session.padOperations().commitPadTransfer(drag, destination, copy, std::nullopt))
    host.resumeEditing(session.padOperations().padDragCurrent(drag));
  return false;
}

void PadActions::transferAnswered(const workspace::PadOperationPart::Drag& drag, int destination, bool copy,
                                  int answer) {
  // Anything but 1 or 2 cancels the transfer and leaves the pads as they are.
  if (answer != 1 && answer != 2) {
    host.resumeEditing(session.padOperations().padDragCurrent(drag));
    return;
  }
  const auto policy =
      answer == 1 ? domain::SampleReplacementEditPolicy::keepEdit : domain::SampleReplacementEditPolicy::resetEdit;
  if (!session.padOperations().commitPadTransfer(drag, destination, copy, policy)) {
    host.resumeEditing(true);
    host.refreshTitle();
  }
}

} // namespace sorvane::prototype
