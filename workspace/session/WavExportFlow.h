#pragma once

#include "workspace/WorkspaceState.h"
#include "workspace/session/WavExportJob.h"

#include <juce_core/juce_core.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class ExclusiveLane;
class Session;

enum class WavExportPhase { idle = 0, options, location, preparing, clipping, writing, cancelling };

// What the folder chooser keeps from the moment it opened.
struct WavExportCapture {
  workspace_state::SharedState state;
  int start = 0, count = 0, pad = 0, bankStart = 0;
  std::optional<std::bitset<workspace_state::State::padCount>> selection, selectedPads;
};

// A destination the user is asked for: a folder (which need not exist yet)
// or one WAV file.
struct WavExportDestinationQuestion {
  juce::String title;
  juce::File start;
  bool folder = true;
};

// The WAV export from the request to its outcome: the checks, the scopes,
// the options, the pool steps and the texts. The session owns it; the window
// draws what the listener is asked to show and hands the answers back. With
// no listener nothing is ready and nothing is asked.
//
// Threads: message thread. The preparation and the writing run on the
// session's export lane, never beside a preparation, and come back with
// callAsync; a result that arrives after the flow is gone is dropped.
class WavExportFlow {
public:
  using JobPointer = std::shared_ptr<WavExportJob>;
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  using PadSet = std::bitset<padCount>;

  class Listener {
  public:
    virtual ~Listener() = default;
    // The prompt-open flag the window shares with its other choosers and
    // menus.
    virtual bool exportPromptOpen() const { return false; }
    virtual void setExportPromptOpen(bool open) { juce::ignoreUnused(open); }
    // The Master level and Warm that the output plays with.
    virtual float exportMasterLevel() const { return 1.0f; }
    virtual bool exportMasterWarm() const { return false; }
    // Ask for a destination; `answer` takes the choice (empty: cancelled).
    // What it throws is the export's failure.
    virtual void chooseExportDestination(const WavExportDestinationQuestion& question,
                                         std::function<void(const juce::File&)> answer) = 0;
    // The options of the current job: answer with optionsAnswered.
    virtual void showExportOptions(const JobPointer& job) = 0;
    // "Replace N existing WAV files?": answer with replaceAnswered.
    virtual void askToReplaceExportFiles(const juce::String& title) = 0;
    // Progress of the job until its outcome; a cancel calls cancel().
    virtual void showExportProgress(const JobPointer& job) = 0;
    // The output would clip unless reduced by `decibels`: answer with
    // clippingAnswered.
    virtual void askAboutExportClipping(double decibels) = 0;
    virtual void closeExportDialog() {}
    // A cancel while the location chooser is open drops it.
    virtual void dropExportChooser() {}
    virtual void exportStatus(const juce::String& text, bool error) = 0;
    // A finished export: the receipt's message and what it names.
    virtual void exportSucceeded(const juce::String& message, const juce::String& destination) {
      juce::ignoreUnused(message, destination);
    }
    // The pads and the export command may read differently now.
    virtual void exportPadsChanged() {}
    virtual void exportReadinessChanged() {}
    // The Edit view may take the keys again (with the focus when asked).
    virtual void resumeExportEditing(bool focus) { juce::ignoreUnused(focus); }
  };

  WavExportFlow(Session& session, ExclusiveLane& lane);
  ~WavExportFlow();
  WavExportFlow(const WavExportFlow&) = delete;
  WavExportFlow& operator=(const WavExportFlow&) = delete;

  // Who answers the questions; null when nobody does.
  void setListener(Listener* answering) { listener = answering; }

  // Where the choices are remembered; empty means the default file.
  void setPreferencesFile(const juce::File& file) { preferences = file; }
  const juce::File& preferencesFile() const { return preferences; }

  // No export, preparation, confirmation or prompt stands in the way (and
  // no job runs when asked).
  bool ready(bool requireNoJob) const;
  bool busy() const { return exportBusy; }
  // The export command: something is loaded and the output is current.
  bool commandEnabled() const;
  const JobPointer& job() const { return current; }
  WavExportPhase phase() const { return exportPhase; }

  // The export command: the current bank, or the whole kit when the bank is
  // empty. `applyEntry`, when set, hands over the Edit view's focused entry
  // first and calls its continuation with the pad's edit settings.
  using EntryHandover = std::function<void(std::function<void(std::optional<domain::SampleEditSettings>)>)>;
  void request(const EntryHandover& applyEntry);
  void chooseScope(workspace_state::SharedState state, int bankStart, int pad,
                   std::optional<domain::SampleEditSettings> settings);
  void choose(workspace_state::SharedState state, int start, int count, int pad,
              std::optional<domain::SampleEditSettings> settings, std::optional<PadSet> selection);
  void folderChosen(const juce::File& folder, const WavExportCapture& capture);
  void startScoped(const juce::File& folder, int start, int count, std::optional<PadSet> selection,
                   std::optional<WavExportOptions> options, int bankStart, std::optional<PadSet> selectedPads);
  // One pad's edited sound to a file the user names.
  void chooseEdited(int pad, const domain::SampleEditSettings& settings);
  void editedFileChosen(const juce::File& file, workspace_state::SharedState state, int pad);
  void startEdited(const juce::File& file, int pad, std::optional<WavExportOptions> options);

  // The answers. Options: 1 Export, 2 another destination, else cancel.
  void optionsAnswered(int result, const WavExportOptions& chosen, int scope);
  void accept(std::optional<WavExportOptions> options);
  // Replace: 1 replaces, else cancel.
  void replaceAnswered(int result);
  // Clipping: 1 reduces, 3 writes as it is, 2 back to the options, else
  // cancel.
  void clippingAnswered(int result);
  void cancel();
  // The progress dialog was dismissed while the job still runs.
  void progressDismissed(const JobPointer& job);

  // At shutdown: the running job stops, then, once the pools hold no more
  // of its steps, its prepared export is discarded.
  void abandon();
  void discardAfterWorkersStop();

private:
  std::vector<IntegerWavExportSound> sounds(const workspace_state::SharedState& state, int start, int count,
                                            const std::optional<PadSet>& filter) const;
  void start(IntegerWavExportRequest request, std::optional<WavExportOptions> options,
             std::vector<WavExportScope> scopes, int scopeIndex);
  void offerOptions(const JobPointer& job);
  void chooseLocation(const JobPointer& job);
  void locationChosen(const JobPointer& job, const juce::File& file);
  void prepare(const JobPointer& job);
  void prepared(const JobPointer& job, const juce::String& error);
  void write(const JobPointer& job, double gain, WavClippingPolicy policy);
  void finish(const JobPointer& job, const juce::String& message, bool succeeded, const juce::String& choicesWarning);
  void closeDialog();
  void promptOpen(bool open);
  void status(const juce::String& text, bool error);
  Listener& answers() const;
  // Runs `then` on the message thread once the export work has dropped the
  // job's prepared export.
  void releasePrepared(const JobPointer& job, std::function<void(WavExportFlow&)> then);

  Session& session;
  ExclusiveLane& lane;
  Listener* listener = nullptr;
  juce::File preferences;
  JobPointer current;
  WavExportPhase exportPhase = WavExportPhase::idle;
  double attenuationGain = 1.0;
  std::uint64_t serial = 0;
  bool exportBusy = false;

  JUCE_DECLARE_WEAK_REFERENCEABLE(WavExportFlow)
};

} // namespace sorvane::prototype::workspace
