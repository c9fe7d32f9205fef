#pragma once

#include "kit/SampleEditSettings.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <bitset>
#include <cstdint>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class BrowserAuditionPart;
class ProjectDocument;
class PadSelectionPart;
class PreparationFlowPart;

// Loading sounds onto pads from the sound chooser, a file drop or the
// browser: which pads the files go to, whether the pads' own edits call for
// the keep-or-reset question, whether an answer still meets the kit it was
// asked about, and the load itself. The same for the current pad's
// replacement and bounce choosers, up to the file they start from. The
// window opens the choosers and the question and shows the refusals.
//
// Threads: message thread. It holds no state of its own; every call reads
// the session as it is.
class SoundLoadPart {
public:
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  using Pads = std::bitset<padCount>;

  // What the workspace looked like when a sound choice began.
  struct Context {
    workspace_state::SharedState state;
    int pad = 0;
    // The output the chooser opened on (SessionShared::choiceGeneration).
    std::uint64_t outputGeneration = 0;
  };
  // Where a load goes: its pads, the first of them, and the text of its
  // refusal. No pads and no text: nothing to load, nothing to say.
  struct Plan {
    Pads targets;
    int firstPad = -1;
    juce::String refusal;
  };

  // A replacement or a bounce of the current pad's sound, as its chooser
  // opened.
  struct PadSoundChoice {
    enum class Kind { replacement, bounce };
    Kind kind = Kind::replacement;
    workspace_state::SharedState state;
    int pad = 0;
    domain::SampleEditSettings settings;
    // A replacement's answer to the keep-or-reset question.
    bool keepEdits = false;
  };

  static inline const juce::String unavailableOutputText = "Choose an available audio output before loading sounds.";

  SoundLoadPart(SessionShared& shared, BrowserAuditionPart& browsing, ProjectDocument& document,
                PadSelectionPart& padSelection, PreparationFlowPart& preparationFlow)
      : shared(shared), browsing(browsing), document(document), padSelection(padSelection),
        preparationFlow(preparationFlow) {}

  Context capture() const;
  // Nothing runs or asks, and the kit, the current pad and the output are
  // still the context's.
  bool isCurrent(const Context& context) const;
  // A preparation runs or a confirmation is open.
  bool busy() const;
  // The output runs: a load can be prepared for it.
  bool outputAvailable() const;
  // The pads the sound chooser loads onto: the selection, or the current pad.
  Pads chooserTargets() const;

  // The chooser's files for the pads it was opened for: one file onto them
  // all, several onto the first of them in order, never more than the pads.
  Plan chosenFiles(const Context& context, const Pads& asked, const juce::StringArray& files) const;
  // Files onto consecutive pads from `startPad` (-1: the current pad).
  // `choiceOpen`: the window has a chooser or a question open.
  Plan ontoPads(const juce::StringArray& files, int startPad, bool choiceOpen) const;
  // One browser file onto `pad` (-1: the current pad); no pads while the
  // browser may not load or a choice is open.
  Plan browserFile(const juce::File& file, int pad, bool choiceOpen) const;

  // The pad has a layer whose edit (`settings` in place of its own when
  // given) is not the default one.
  bool padHasOwnEdit(int pad, const std::optional<domain::SampleEditSettings>& settings) const;
  // Some target has its own edit: the keep-or-reset question is asked.
  bool asksEdits(const Pads& targets) const;
  // Starts the load, keeping or resetting the targets' edits, with the
  // current pad's unapplied edit (`pendingEdit`) applied in the same step;
  // false when the output changed under it.
  bool start(const Context& context, const juce::StringArray& files, const Plan& plan, bool keepEdits,
             std::optional<domain::SampleEditSettings> pendingEdit = std::nullopt);

  // The current pad's replacement or bounce with the edit settings it
  // applies; none while something runs or asks, a choice is open
  // (`choiceOpen`), the output is not prepared for or the pad holds no sound.
  std::optional<PadSoundChoice> padSoundChoice(PadSoundChoice::Kind kind, const domain::SampleEditSettings& settings,
                                               bool choiceOpen) const;
  // No preparation runs and the kit is still the choice's: its answer and
  // its file may be used.
  bool stillApplies(const PadSoundChoice& choice) const;
  // Why the file chosen may not be used; empty while the choice applies.
  juce::String chosenFileRefusal(const PadSoundChoice& choice) const;
  // Where the chooser starts: the pad's sound for a replacement, a free
  // name beside it for a bounce.
  juce::File chooserStart(const PadSoundChoice& choice) const;

private:
  SessionShared& shared;
  BrowserAuditionPart& browsing;
  ProjectDocument& document;
  PadSelectionPart& padSelection;
  PreparationFlowPart& preparationFlow;
};

} // namespace sorvane::prototype::workspace
