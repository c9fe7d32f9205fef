/*
 * Connects the shared workspace and the controller page to the plug-in processor. A workspace edit
 * is published to the processor, which answers with a revision; the timer and the host tick
 * compare the processor's revision with the last one seen and adopt changes made elsewhere.
 * Opening a project or locating sounds goes through a chooser, a background job and back to the
 * message thread, with the busy flag set from start to end. While a saved kit waits for recovery,
 * the workspace is disabled behind the panel. Closing detaches callbacks and waits for the job
 * before the members are destroyed.
 */
#include "plugin/PluginEditor.h"

#include "app/pages/WorkspacePageRegistry.h"

#include "app/ui/AboutButton.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/FileChooserStyle.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/ThemeColours.h"

namespace sorvane::plugin {
namespace {

constexpr juce::uint32 messageColour = 0xffaeb4c0;

// The host's files are read each time a window opens: the standalone program
// reads them once at start, a host may run for days.
void applyPreferenceFiles(const PluginEditor::PreferenceFiles& files) {
  const auto appearanceFile = files.appearance == juce::File() ? ui::appearancePreferenceFile() : files.appearance;
  ui::setAppearance(ui::readAppearancePreference(appearanceFile));
  const auto keysFile = files.padKeys == juce::File() ? ui::padKeysPreferenceFile() : files.padKeys;
  auto bindings = ui::readPadKeyBindings(keysFile);
  // An empty validation text means the bindings are usable; otherwise the ones already in force
  // stay.
  if (ui::validatePadKeyBindings(bindings).isEmpty())
    ui::setPadKeyBindings(bindings);
}

// One project load or sound recovery; the window may close while it runs,
// which the closing flag tells the processor's cancellation query.
class ChosenFilesJob : public juce::ThreadPoolJob {
public:
  ChosenFilesJob(juce::Component::SafePointer<PluginEditor> editor, PluginProcessor& processor,
                 juce::Array<juce::File> files, std::optional<std::uint64_t> sequence, const std::atomic<bool>& closing,
                 std::function<void(PluginEditor&, const juce::Result&, const juce::Array<juce::File>&,
                                    std::optional<std::uint64_t>)>
                     finished)
      : juce::ThreadPoolJob("Plug-in project"), editor(editor), processor(processor), files(std::move(files)),
        sequence(sequence), closing(closing), finished(std::move(finished)) {}

  // Runs on the pool thread. A sequence selects sound recovery for that retained state, no
  // sequence a project load from the first file. The processor's answer goes back to the window
  // through the message queue.
  JobStatus runJob() override {
    // True once the window closes or the pool asks the job to stop, so the wait in the window's
    // destructor can end early.
    const auto cancel = [this] { return closing.load() || shouldExit(); };
    auto result = juce::Result::ok();
    if (sequence)
      result = processor.recoverSounds({files.begin(), files.end()}, *sequence, cancel);
    else
      result = processor.loadProject(files.isEmpty() ? juce::File() : files.getFirst(), cancel);
    // Everything is captured by value because the pool may delete this job before the message
    // runs. The SafePointer is null by then if the window has gone, and the result is dropped.
    juce::MessageManager::callAsync(
        [editor = editor, result, files = files, sequence = sequence, finished = finished]() mutable {
          if (auto* window = editor.getComponent())
            finished(*window, result, files, sequence);
        });
    return jobHasFinished;
  }

private:
  juce::Component::SafePointer<PluginEditor> editor;
  PluginProcessor& processor;
  juce::Array<juce::File> files;
  std::optional<std::uint64_t> sequence;
  // Refers to the window's own flag; the window's destructor waits for the job, so the flag
  // outlives it.
  const std::atomic<bool>& closing;
  std::function<void(PluginEditor&, const juce::Result&, const juce::Array<juce::File>&, std::optional<std::uint64_t>)>
      finished;
};

} // namespace

// The order matters: the preferences are applied before the views take their appearance, the
// callbacks are in place before the first sync hands the workspace a project, and the size is set
// once the children exist. The closing timerCallback call settles the panel and the enabled states
// without waiting for the first tick.
PluginEditor::PluginEditor(PluginProcessor& processor, PreferenceFiles files)
    : juce::AudioProcessorEditor(processor), helpWindow(this, 850), owner(processor),
      appWorkspace(false, processor.browserLibraryFile(), ui::drawSorvaneLogo(256), &processor.engine(),
                   prototype::workspacePageRegistry(processor.browserLibraryFile())),
      controller(juce::File(), {}, {}, {}, {}, true) {
  helpWindow.setOpaque(false);
  helpWindow.setInterceptsMouseClicks(false, false);
  helpWindow.setWantsKeyboardFocus(false);
  setLookAndFeel(&lookAndFeel);
  applyPreferenceFiles(files);
  ui::applyAppearance(appWorkspace);
  ui::applyAppearance(controller);

  setOpaque(true);
  setResizable(true, true);
  setResizeLimits(minimumWidth, minimumHeight, 2400, 1600);
  addAndMakeVisible(appWorkspace);
  // Added after the workspace, so it lies in front of it, and hidden until timerCallback finds a
  // kit to recover.
  addChildComponent(panel);
  for (auto* c : std::initializer_list<juce::Component*>{&title, &locate, &keep, &message})
    panel.addAndMakeVisible(*c);
  title.setText("Locate the saved kit's sounds", juce::dontSendNotification);
  title.setFont(juce::Font(20.0f, juce::Font::bold));
  message.setFont(juce::Font(12.0f));
  message.setJustificationType(juce::Justification::topLeft);
  ui::setThemeColour(message, juce::Label::textColourId, juce::Colour(messageColour));
  keep.setTooltip("Replace the saved kit that could not be loaded with the currently playing kit on the next host "
                  "save.");
  // The sequence is read at the click, not when the window opened, so the answer belongs to the
  // state retained at that moment.
  locate.onClick = [this] {
    if (const auto sequence = owner.retainedStateSequence())
      chooseFiles(*sequence);
  };
  keep.onClick = [this] { keepCurrentKit(); };

  installCallbacks();
  owner.setEditorOpen(true);
  syncFromProcessor();
  setSize(defaultWidth, defaultHeight);
  // About 60 ticks a second, which also sets how soon captured MIDI reaches the controller page.
  startTimer(16);
  timerCallback();
}

// The table of the window's answers maps onto the workspace's host members:
// publishHostProject is HostedPart::setPublisher, isHostRevisionCurrent
// HostedPart::setRecallCheck, syncHostProject onHostTick, hostOutputLevel
// hostMasterLevel, hostWarm hostWarmEnabled, setHostWarm setHostWarm,
// hostEffectTempo HostedPart::setTempo, hostEffectTempoChanges
// HostedPart::setTempoChanges, hostNotice hostTextProvider,
// setHostOutputLevel setHostMasterLevel, controllerPadActivity
// onPadLoadedChanged, recallControllerProfile
// ControllerProfilePart::setProfileHandler, controllerIdle controllerIdle and
// openHostedProject HostedPart::setOpenProjectRequest.
void PluginEditor::installCallbacks() {
  auto& session = appWorkspace.session();
  // Lets the lambdas below capture the processor itself instead of the window, as it outlives the
  // window.
  auto& processor = owner;
  session.hosting().setPublisher([this](const state::ProjectState& project, const HostPadSamples& samples) {
    const auto revision = owner.adoptWorkspaceState(project, samples);
    // Marks the workspace's own edit as seen. If the processor answers 8, the next sync finds 8 on
    // both sides and returns, instead of loading the edit back into the workspace that made it.
    lastSeen = revision;
    return revision;
  });
  session.hosting().setRecallCheck(
      [&processor](std::uint64_t revision) { return processor.isRecallCurrent(revision); });
  appWorkspace.onHostTick = [this] { syncFromProcessor(); };
  // Matches the default of the processor's gain parameter.
  appWorkspace.setMasterResetLevel(1.0f);
  appWorkspace.hostMasterLevel = [&processor] { return processor.gainParameter().get(); };
  appWorkspace.hostWarmEnabled = [&processor] {
    return static_cast<juce::AudioProcessorParameter&>(processor.warmParameter()).getValue() >= 0.5f;
  };
  appWorkspace.setHostWarm = [&processor](bool on) {
    auto& warm = processor.warmParameter();
    // The begin and end calls frame the change as one gesture, which lets a host record it as a
    // single automation edit.
    warm.beginChangeGesture();
    warm.setValueNotifyingHost(on ? 1.0f : 0.0f);
    warm.endChangeGesture();
  };
  session.hosting().setTempo(
      [&processor]() -> std::optional<double> { return processor.engine().effectiveTempoValue(); });
  session.hosting().setTempoChanges([&processor] { return processor.effectTempoChanges(); });
  appWorkspace.hostTextProvider = [&processor] { return processor.effectTempoNotice(); };
  appWorkspace.setHostMasterLevel = [&processor](float level) {
    auto& gain = processor.gainParameter();
    gain.beginChangeGesture();
    // Hosts deal in normalised values, so the level is converted through the parameter's range
    // first.
    gain.setValueNotifyingHost(gain.convertTo0to1(level));
    gain.endChangeGesture();
  };
  appWorkspace.attachControllerView(&controller);
  appWorkspace.onPadLoadedChanged = [this](std::uint64_t pad, bool lit) { controller.setPadActive(pad, lit); };
  session.controller().setProfileHandler(
      [this](const domain::ControllerProfile& profile) { controller.recallProjectProfile(profile); });
  // Idle means that neither kind of learning, pad or action, is in progress.
  appWorkspace.controllerIdle = [this] { return !controller.isLearning() && !controller.isActionLearning(); };
  session.hosting().setOpenProjectRequest([this] { openHostedProject(); });

  auto& window = appWorkspace;
  controller.onProfileChanged = [&window](const domain::ControllerProfile& profile) {
    window.session().controller().use(profile);
  };
  controller.onLearningChanged = [&processor](bool learning) { processor.setControllerLearning(learning); };
  controller.onMidiWanted = [this] { forwardCapturedMidi(); };
}

// Drops callbacks that reach into this window or its views, so that nothing calls them while the
// destructor takes the rest apart.
void PluginEditor::removeCallbacks() {
  controller.onProfileChanged = nullptr;
  controller.onLearningChanged = nullptr;
  controller.onMidiWanted = nullptr;
  appWorkspace.onPadLoadedChanged = nullptr;
  appWorkspace.session().hosting().setOpenProjectRequest(nullptr);
  appWorkspace.session().controller().setProfileHandler(nullptr);
  appWorkspace.controllerIdle = nullptr;
}

// The timer stops first, so no tick runs on a half-closed window. The closing flag must be set
// before removeAllJobs: its timeout of -1 waits without limit, and the flag is what lets a running
// load give up early. The host callbacks and the controller view are detached once no job is left.
PluginEditor::~PluginEditor() {
  stopTimer();
  closing.store(true);
  owner.setEditorOpen(false);
  removeCallbacks();
  fileChooser.reset();
  jobs.removeAllJobs(true, -1);
  appWorkspace.onHostTick = nullptr;
  appWorkspace.session().hosting().setPublisher(nullptr);
  appWorkspace.setHostMasterLevel = nullptr;
  appWorkspace.setHostWarm = nullptr;
  appWorkspace.hostWarmEnabled = nullptr;
  appWorkspace.attachControllerView(nullptr);
  // The look-and-feel is a member and is destroyed before the Component base, so the window must
  // let go of it here.
  setLookAndFeel(nullptr);
}

// Brings the window in step with the processor. Besides the timer, the constructor and the steps
// that change busy or the retained kit call it directly, so that panel and buttons change at once.
void PluginEditor::timerCallback() {
  syncFromProcessor();
  recovering = owner.retainedStateSequence().has_value();
  // While busy the texts stay as they are, which keeps the "Checking the project" message readable
  // during a job. The startup error is asked for only when the window is neither busy nor
  // recovering, so its popup does not compete with the panel.
  if (!busy) {
    if (recovering) {
      const auto text = owner.statusText();
      title.setText(owner.hasRetainedProject() ? "Locate the saved kit's sounds" : "Saved kit kept unchanged",
                    juce::dontSendNotification);
      message.setText(text, juce::dontSendNotification);
      message.setTooltip(text);
    } else if (const auto error = owner.takeStartupError(); error.isNotEmpty()) {
      popup.show(this, "Could not load Modern Trap", error);
    }
  }
  panel.setVisible(recovering);
  forwardCapturedMidi();
  // Locating needs a retained project that could be read; keeping the current kit is possible
  // without one.
  locate.setEnabled(!busy && recovering && owner.hasRetainedProject());
  keep.setEnabled(!busy && recovering);
  appWorkspace.setEnabled(!busy && !recovering);
}

// Adopts the processor's project when its revision differs from the last one seen. lastSeen starts
// empty and an empty optional equals no revision, so the first call always adopts.
void PluginEditor::syncFromProcessor() {
  // Held from the comparison to the end of the adoption, so the revision check and the snapshot
  // belong together.
  const auto lock = owner.engine().lockHost();
  const auto revision = owner.hostStateRevision();
  if (lastSeen == revision)
    return;
  auto snapshot = owner.snapshotSession();
  // The revision counts as seen even when it cannot be adopted, so that a bad
  // mapping is reported once and not on every tick.
  lastSeen = snapshot.revision;
  try {
    appWorkspace.adoptHostedProject(snapshot.project, snapshot.samples, snapshot.loadNote, snapshot.revision);
  } catch (const std::exception& error) {
    popup.show(this, "Could not open project", juce::String::fromUTF8(error.what()));
  }
}

// Hands over MIDI the processor captured, in the order it was taken. It runs on each tick and
// whenever the controller page asks for it.
void PluginEditor::forwardCapturedMidi() {
  for (const auto& captured : owner.takeCapturedMidi())
    controller.handleHostMidiMessage(captured);
}

// During recovery the workspace is blocked, so the chooser opens directly. Otherwise the workspace
// is asked to close its project first, and the chooser follows only if it calls back; the window
// may be gone by then, hence the SafePointer.
void PluginEditor::openHostedProject() {
  if (recovering) {
    chooseFiles(std::nullopt);
    return;
  }
  juce::Component::SafePointer<PluginEditor> self(this);
  appWorkspace.requestClose([self] {
    if (auto* editor = self.getComponent())
      editor->chooseFiles(std::nullopt);
  });
}

void PluginEditor::keepCurrentKit() {
  if (busy)
    return;
  if (const auto sequence = owner.retainedStateSequence())
    owner.keepCurrentKit(*sequence);
  // Hides the panel and enables the workspace now if nothing is retained any more.
  timerCallback();
}

// Opens the chooser for several sound files of any type when a sequence is given, or for one
// project file when not. A second request while busy is ignored.
void PluginEditor::chooseFiles(std::optional<std::uint64_t> sequence) {
  if (busy)
    return;
  // Set before the chooser opens and cleared by an empty answer or by jobFinished. Every path out
  // of the chooser must reach one of these, or the workspace stays disabled.
  busy = true;
  timerCallback();
  fileChooser = std::make_unique<juce::FileChooser>(sequence ? "Locate original sound files" : "Load Sorvane project",
                                                    juce::File(), sequence ? "*" : "*.sorvane", true, false, this);
  // Kept beside the lambda's copy so that answerChooser can give the same sequence.
  chooserSequence = sequence;
  auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
  if (sequence)
    flags |= juce::FileBrowserComponent::canSelectMultipleItems;
  juce::Component::SafePointer<PluginEditor> self(this);
  fileChooser->launchAsync(flags, [self, sequence](const juce::FileChooser& chooser) {
    if (auto* editor = self.getComponent())
      editor->chooserAnswered(chooser.getResults(), sequence);
  });
}

void PluginEditor::answerChooser(const juce::Array<juce::File>& files) {
  if (fileChooser == nullptr)
    return;
  // Dropping the chooser first means a second call finds none and returns.
  const auto sequence = chooserSequence;
  fileChooser.reset();
  chooserAnswered(files, sequence);
}

// An empty list means the user cancelled, which only clears the busy state. Otherwise one job
// starts and busy stays set until jobFinished.
void PluginEditor::chooserAnswered(const juce::Array<juce::File>& files, std::optional<std::uint64_t> sequence) {
  if (!busy)
    return;
  if (files.isEmpty()) {
    busy = false;
    timerCallback();
    return;
  }
  message.setText("Checking the project and its sound files...", juce::dontSendNotification);
  ++startedJobs;
  // The pool owns the job and deletes it when it ends, as the final true asks.
  jobs.addJob(new ChosenFilesJob(this, owner, files, sequence, closing,
                                 [](PluginEditor& editor, const juce::Result& result, const juce::Array<juce::File>& f,
                                    std::optional<std::uint64_t> s) { editor.jobFinished(result, f, s); }),
              true);
}

void PluginEditor::jobFinished(const juce::Result& result, const juce::Array<juce::File>& files,
                               std::optional<std::uint64_t> sequence) {
  busy = false;
  // Refreshes recovering before it is tested below: a failure with a kit still retained is left to
  // the panel's status text, any other gets a popup.
  timerCallback();
  if (result.wasOk()) {
    // Only project loads join the recent list; located sound files do not.
    if (!sequence && !files.isEmpty())
      appWorkspace.addRecentProject(files.getFirst());
  } else if (!recovering) {
    popup.show(this, "Could not open project", result.getErrorMessage());
  }
}

// A chooser dialog that JUCE places inside this window arrives as a child, and is styled at that
// moment.
void PluginEditor::childrenChanged() {
  juce::AudioProcessorEditor::childrenChanged();
  for (auto* child : getChildren())
    if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(child))
      ui::applyFileChooserStyle(*box, false);
}

void PluginEditor::paint(juce::Graphics& g) {
  // The window is declared opaque, so each paint must cover its whole area.
  g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff111319)));
}

void PluginEditor::RecoveryPanel::paint(juce::Graphics& g) {
  const auto bounds = getLocalBounds().toFloat();
  g.setColour(ui::currentAppearanceColour(juce::Colour(0xff222630)));
  g.fillRoundedRectangle(bounds, 16.0f);
  // The half-pixel inset centres the one-pixel line on whole pixels: a 620 by 238 panel gets a 619
  // by 237 outline starting at 0.5. The max calls keep an empty panel from giving a negative size.
  const auto outline =
      juce::Rectangle<float>(bounds.getX() + 0.5f, bounds.getY() + 0.5f, std::max(0.0f, bounds.getWidth() - 1.0f),
                             std::max(0.0f, bounds.getHeight() - 1.0f));
  g.setColour(ui::currentAppearanceColour(juce::Colour(0xff49515f)));
  g.drawRoundedRectangle(outline, 16.0f, 1.0f);
}

// Centres the panel: at 1060 by 800 it starts at x 220, y 281. Inside the 24-pixel margin 190 of
// its 238 pixels remain; title, gaps and buttons take 30, 10, 12 and 34, which leaves 104 for the
// message. The min calls keep each slice within what is left.
void PluginEditor::resized() {
  appWorkspace.setBounds(getLocalBounds());
  panel.setBounds((getWidth() - panelWidth) / 2, (getHeight() - panelHeight) / 2, panelWidth, panelHeight);
  auto area = panel.getLocalBounds().reduced(24);
  title.setBounds(area.removeFromTop(std::min(30, area.getHeight())));
  area.removeFromTop(std::min(10, area.getHeight()));
  auto buttons = area.removeFromBottom(std::min(34, area.getHeight()));
  area.removeFromBottom(std::min(12, area.getHeight()));
  message.setBounds(area);
  locate.setBounds(buttons.removeFromLeft(std::min(180, buttons.getWidth())));
  buttons.removeFromLeft(std::min(12, buttons.getWidth()));
  keep.setBounds(buttons.removeFromLeft(std::min(180, buttons.getWidth())));
}

} // namespace sorvane::plugin

// Defined here so that the processor's own source does without the editor's header. The caller
// takes ownership.
juce::AudioProcessorEditor* sorvane::plugin::PluginProcessor::createEditor() {
  return new PluginEditor(*this);
}
