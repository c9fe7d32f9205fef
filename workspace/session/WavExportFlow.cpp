/*
 * Takes a WAV export from the request through folder choice, options, replace question,
 * preparation, clipping question and writing to a final status. Each export is a shared job held
 * in current, and exportPhase says which answer is expected next, so late or repeated answers are
 * ignored. Questions go out through the listener; preparing, writing and releasing staged data run
 * on the lane and come back to the message thread through callAsync. The serial number marks the
 * newest job, and finish is where a job ends in the normal course.
 */
#include "workspace/session/WavExportFlow.h"

#include "kit/PadAddress.h"
#include "workspace/WavExportChecks.h"
#include "workspace/WavExportPreferences.h"
#include "workspace/session/ExclusiveLane.h"
#include "workspace/session/Session.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype::workspace {
namespace {

constexpr int bankSize = static_cast<int>(domain::PadAddress::slotsPerBank);
constexpr int padCount = WavExportFlow::padCount;

// Accepts the whole kit, or one bank that starts on a multiple of bankSize and no later than 112.
// A pad selection is accepted only with the whole-kit range, because its set is indexed over all
// pads.
bool validRange(int start, int count, bool withSelection) {
  if (start == 0 && count == padCount)
    return true;
  return !withSelection && count == bankSize && start >= 0 && start <= 112 && start % bankSize == 0;
}

// Proposes the project's own folder, or the user's documents folder while the project has not been
// saved to a file.
juce::File defaultFolder(const juce::File& project) {
  return project != juce::File() ? project.getParentDirectory()
                                 : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}

juce::String defaultName(const juce::File& project) {
  return project != juce::File() ? project.getFileNameWithoutExtension() : juce::String("Untitled");
}

} // namespace

WavExportFlow::WavExportFlow(Session& session, ExclusiveLane& lane) : session(session), lane(lane) {}

WavExportFlow::~WavExportFlow() = default;

// The shared gate for starting an export: someone must be listening, no preparation may be in
// flight, and no other export, confirmation or export prompt may be open. Callers that have just
// closed a prompt must clear its flag first, or this refuses them.
bool WavExportFlow::ready(bool requireNoJob) const {
  return listener != nullptr && (!requireNoJob || current == nullptr) && !session.preparations().inFlight() &&
         !exportBusy && !session.document().isConfirmationOpen() && !answers().exportPromptOpen();
}

bool WavExportFlow::commandEnabled() const {
  bool anyLoaded = false;
  for (int p = 0; p < padCount && !anyLoaded; ++p)
    anyLoaded = session.state()->padLoaded(p);
  return anyLoaded && ready(true) && session.engineOutputReady() && session.outputCurrent();
}

// Builds the sounds for pads from start up to, but not including, start + count. Pads outside the
// filter and empty pads are skipped. A pad that has a sample without audio, layers without a
// sample, or a layer count other than one throws, so one such pad fails the whole list.
std::vector<IntegerWavExportSound> WavExportFlow::sounds(const workspace_state::SharedState& state, int start,
                                                         int count, const std::optional<PadSet>& filter) const {
  // Read once for every sound of the export.
  const auto tempo = session.sampleEdits().effectTempo();
  const float master = answers().exportMasterLevel();
  const bool warm = answers().exportMasterWarm();
  // A negative rate becomes 0 before the cast, which would otherwise turn it into a huge unsigned
  // number.
  const auto playbackRate = static_cast<std::uint32_t>(std::max(0, session.preparations().preparedRate()));
  std::vector<IntegerWavExportSound> list;
  for (int pad = start; pad < start + count; ++pad) {
    if (filter && !(*filter)[static_cast<std::size_t>(pad)])
      continue;
    const auto& kitPad = state->kit.pad(static_cast<std::size_t>(pad));
    const auto& sample = state->samples[static_cast<std::size_t>(pad)];
    if (!sample && kitPad.layers().empty())
      continue;
    if (!sample || !sample->audio || kitPad.layers().size() != 1)
      throw std::runtime_error("Each exported pad must contain one loaded sound.");
    IntegerWavExportSound sound;
    sound.fileName = wavExportPadFileName(pad).toStdString();
    sound.audio = sample->audio;
    sound.edit = kitPad.layers().front().edit();
    sound.renderer = state->renderer;
    sound.tempo = tempo;
    sound.pad = kitPad.playback();
    // Keeps the level within 0 to 1: 1.2 is exported as 1.0.
    sound.masterLevel = juce::jlimit(0.0f, 1.0f, master);
    sound.masterWarm = warm;
    sound.playbackRate = playbackRate;
    list.push_back(std::move(sound));
  }
  return list;
}

// Opens the export from the selected pad. The settings of that pad come from the entry handover
// when there is one, or else from its first layer; an empty pad goes on without settings.
void WavExportFlow::request(const EntryHandover& applyEntry) {
  if (!ready(true))
    return;
  if (!session.engineOutputReady() || !session.outputCurrent()) {
    status("Wait for the audio output before choosing a WAV export.", true);
    return;
  }
  const auto state = session.state();
  const int pad = session.selectedPad();
  // Integer division rounds down to the first pad of the bank. If a bank had 16 pads, pad 37 would
  // give 37 / 16 * 16 = 32.
  const int bankStart = pad / bankSize * bankSize;
  // The handover may answer later, when this flow is gone; the weak reference then turns the
  // answer into nothing.
  juce::WeakReference<WavExportFlow> self(this);
  // Holds the state and pad of the moment of the request, which choose compares with the session's
  // to notice a change in between.
  const auto proceed = [self, state, bankStart, pad](std::optional<domain::SampleEditSettings> settings) {
    if (auto* flow = self.get())
      flow->chooseScope(state, bankStart, pad, std::move(settings));
  };
  if (!state->padHoldsSound(pad)) {
    proceed(std::nullopt);
    return;
  }
  if (applyEntry) {
    applyEntry(proceed);
    return;
  }
  proceed(state->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit());
}

// Offers the selected pad's bank if it has at least one loaded pad, and the whole kit otherwise,
// so that an empty bank does not block an export of the others.
void WavExportFlow::chooseScope(workspace_state::SharedState state, int bankStart, int pad,
                                std::optional<domain::SampleEditSettings> settings) {
  if (bankStart < 0 || bankStart > 112 || bankStart % bankSize != 0)
    return;
  bool bankLoaded = false;
  for (int p = bankStart; p < bankStart + bankSize; ++p)
    bankLoaded = bankLoaded || state->padLoaded(p);
  if (bankLoaded)
    choose(std::move(state), bankStart, bankSize, pad, std::move(settings), std::nullopt);
  else
    choose(std::move(state), 0, padCount, pad, std::move(settings), std::nullopt);
}

// Validates the range and asks for the destination folder. Outdated or badly formed calls return
// silently, while conditions the user can put right, such as an unapplied numeric edit or no
// loaded pad, are reported as a status.
void WavExportFlow::choose(workspace_state::SharedState state, int start, int count, int pad,
                           std::optional<domain::SampleEditSettings> settings, std::optional<PadSet> selection) {
  const bool callValid = state == session.state() && pad == session.selectedPad() &&
                         !session.preparations().inFlight() && !exportBusy && !session.document().isConfirmationOpen();
  if (!callValid || listener == nullptr || !validRange(start, count, selection.has_value()) ||
      answers().exportPromptOpen() || pad < start || pad >= start + count || !session.engineOutputReady() ||
      !session.outputCurrent())
    return;
  // Missing settings for a loaded pad stop the export, as does a pad whose layer count is not one.
  if (state->padLoaded(pad) && (!settings || state->kit.pad(static_cast<std::size_t>(pad)).layers().size() != 1)) {
    status("Apply or cancel the numeric edit before exporting WAVs.", true);
    return;
  }
  bool found = false;
  for (int p = start; p < start + count && !found; ++p)
    found = state->padLoaded(p) && (!selection || (*selection)[static_cast<std::size_t>(p)]);
  if (!found) {
    status(selection ? "Select at least one loaded pad before exporting WAVs."
                     : "Load a sound in this export range before exporting WAVs.",
           true);
    return;
  }
  // Banks are counted from 0 inside and from 1 in the text, so start 0 reads as bank 1.
  const juce::String scopeText = selection           ? juce::String("selected pads")
                                 : count == padCount ? juce::String("the whole kit")
                                                     : "bank " + juce::String(start / bankSize + 1);
  const auto& project = session.document().file();
  WavExportCapture capture{state, start, count, pad, pad / bankSize * bankSize, selection, std::nullopt};
  // An explicit selection comes first, then the session's active pad selection. With neither, the
  // set stays unset and startScoped offers an empty selected-pads scope.
  capture.selectedPads = selection                         ? selection
                         : session.padSelection().active() ? std::optional(session.padSelection().pads())
                                                           : std::nullopt;
  try {
    // Marked open before the chooser appears, so that ready() refuses a second export meanwhile.
    // The catch below clears it again if the chooser cannot be shown.
    promptOpen(true);
    juce::WeakReference<WavExportFlow> self(this);
    // The proposed name is one not yet in use: when the plain name exists, a number in brackets is
    // added.
    answers().chooseExportDestination({"Export WAVs for " + scopeText + " - choose or name a folder",
                                       defaultFolder(project).getNonexistentChildFile(defaultName(project), "", true),
                                       true},
                                      [self, capture](const juce::File& folder) {
                                        if (auto* flow = self.get())
                                          flow->folderChosen(folder, capture);
                                      });
  } catch (const std::exception& e) {
    promptOpen(false);
    status("Could not export WAVs: " + juce::String::fromUTF8(e.what()), true);
  }
}

void WavExportFlow::folderChosen(const juce::File& folder, const WavExportCapture& capture) {
  // Must come before startScoped, whose ready() check fails while the prompt counts as open. An
  // empty file means that the chooser was cancelled.
  promptOpen(false);
  if (folder == juce::File())
    return;
  // The chooser can stay open for long, so the kit is compared again with the one captured when it
  // opened.
  if (capture.state != session.state() || session.preparations().inFlight() || exportBusy ||
      session.document().isConfirmationOpen()) {
    status("The kit changed while choosing a WAV export folder. Please export again.", true);
    return;
  }
  startScoped(folder, capture.start, capture.count, capture.selection, std::nullopt, capture.bankStart,
              capture.selectedPads);
}

// With options given, the named range is exported without a dialog. Without them, three scopes are
// built for the options dialog to choose from, and the range decides only which one is
// preselected.
void WavExportFlow::startScoped(const juce::File& folder, int start, int count, std::optional<PadSet> selection,
                                std::optional<WavExportOptions> options, int bankStart,
                                std::optional<PadSet> selectedPads) {
  if (folder == juce::File() || !ready(true) || !validRange(start, count, selection.has_value()))
    return;
  try {
    IntegerWavExportRequest request;
    request.destination = folder.getFullPathName().toStdString();
    request.destinationIsFolder = true;
    request.allowExistingDestination = true;
    const auto state = session.state();
    if (options) {
      request.sounds = sounds(state, start, count, selection);
      this->start(std::move(request), options, {}, 0);
      return;
    }
    std::vector<WavExportScope> scopes;
    // A scope with a pad that cannot be exported keeps its place with no sounds and a marked
    // label. Dropping it would shift the indexes that are used below and that the dialog answers
    // with.
    const auto scope = [&](juce::String label, int from, int n, std::optional<PadSet> filter) {
      WavExportScope made{std::move(label), {}};
      try {
        made.sounds = sounds(state, from, n, filter ? filter : std::optional<PadSet>{});
      } catch (const std::runtime_error&) {
        made.sounds.clear();
        made.label << " - unavailable";
      }
      scopes.push_back(std::move(made));
    };
    scope("Current bank " + juce::String(bankStart / bankSize + 1), bankStart, bankSize, std::nullopt);
    scope("Whole kit", 0, padCount, std::nullopt);
    // Without selected pads an empty set is passed, because passing no filter at all would take in
    // the whole kit.
    scope("Selected pads", 0, padCount, selectedPads ? selectedPads : PadSet{});
    // The indexes follow the order in which the scopes were added: 0 bank, 1 whole kit, 2 selected
    // pads. If the wanted scope has no sounds, the first one that has some is taken. A selection
    // with an unavailable pad, for example, starts at 2 and falls back to 0, or to 1 when the bank
    // is empty too.
    int index = selection ? 2 : count == padCount ? 1 : 0;
    if (scopes[static_cast<std::size_t>(index)].sounds.empty())
      for (std::size_t i = 0; i < scopes.size(); ++i)
        if (!scopes[i].sounds.empty()) {
          index = static_cast<int>(i);
          break;
        }
    request.sounds = scopes[static_cast<std::size_t>(index)].sounds;
    if (request.sounds.empty()) {
      status("Choose a scope containing loaded sounds only before exporting WAVs.", true);
      return;
    }
    this->start(std::move(request), std::nullopt, std::move(scopes), index);
  } catch (const std::exception& e) {
    status("Could not export WAVs: " + juce::String::fromUTF8(e.what()), true);
  }
}

// Exports one pad as a single file. The settings shown in the editor must be valid and equal to
// those already applied to the pad, since the export reads the kit and not the editor. Each
// refusal lets the editor resume.
void WavExportFlow::chooseEdited(int pad, const domain::SampleEditSettings& settings) {
  const auto state = session.state();
  const bool exportable = pad >= 0 && pad < padCount && state->padLoaded(pad) &&
                          state->kit.pad(static_cast<std::size_t>(pad)).layers().size() == 1;
  if (!ready(true) || !exportable) {
    answers().resumeExportEditing(true);
    return;
  }
  bool valid = true;
  try {
    settings.validate();
  } catch (const std::invalid_argument&) {
    valid = false;
  }
  if (!valid || !(settings == state->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit())) {
    answers().resumeExportEditing(true);
    status("Apply or cancel the numeric edit before exporting edited WAV.", true);
    return;
  }
  const auto& project = session.document().file();
  try {
    promptOpen(true);
    juce::WeakReference<WavExportFlow> self(this);
    answers().chooseExportDestination(
        {"Export WAV - pad " + juce::String(pad + 1),
         defaultFolder(project).getNonexistentChildFile(defaultName(project), ".wav", false), false},
        [self, state, pad](const juce::File& file) {
          if (auto* flow = self.get())
            flow->editedFileChosen(file, state, pad);
        });
  } catch (const std::exception& e) {
    answers().setExportPromptOpen(false);
    // Editing resumes after a failed chooser only if the same state and pad are still current and
    // nothing is being prepared.
    answers().resumeExportEditing(state == session.state() && pad == session.selectedPad() &&
                                  !session.preparations().inFlight());
    answers().exportReadinessChanged();
    status("Could not export edited WAV: " + juce::String::fromUTF8(e.what()), true);
  }
}

void WavExportFlow::editedFileChosen(const juce::File& file, workspace_state::SharedState state, int pad) {
  // Worked out first, because the answers to the listener below could change what the session
  // shows.
  const bool currentPad = state == session.state() && pad == session.selectedPad();
  answers().setExportPromptOpen(false);
  // Editing resumes only when the chooser was cancelled and the pad is still the same; with a file
  // chosen, the export takes over.
  answers().resumeExportEditing(file == juce::File() && currentPad);
  answers().exportReadinessChanged();
  if (file == juce::File())
    return;
  if (state != session.state() || session.preparations().inFlight() || exportBusy ||
      session.document().isConfirmationOpen()) {
    status("The kit changed while choosing an edited WAV filename. Please export again.", true);
    return;
  }
  startEdited(file, pad, std::nullopt);
}

void WavExportFlow::startEdited(const juce::File& file, int pad, std::optional<WavExportOptions> options) {
  const auto state = session.state();
  if (file == juce::File() || !ready(true) || pad < 0 || pad >= padCount || !state->padLoaded(pad) ||
      state->kit.pad(static_cast<std::size_t>(pad)).layers().size() != 1)
    return;
  try {
    IntegerWavExportRequest request;
    // The checks above leave exactly one layer, so this either throws or returns one sound, and
    // front() below has an element to name.
    request.sounds = sounds(state, pad, 1, std::nullopt);
    request.sounds.front().fileName = file.getFileName().toStdString();
    request.destination = file.getFullPathName().toStdString();
    request.destinationIsFolder = false;
    request.allowExistingDestination = true;
    start(std::move(request), std::move(options), {}, 0);
  } catch (const std::exception& e) {
    status("Could not export edited WAV: " + juce::String::fromUTF8(e.what()), true);
  }
}

void WavExportFlow::start(IntegerWavExportRequest request, std::optional<WavExportOptions> options,
                          std::vector<WavExportScope> scopes, int scopeIndex) {
  // Checks all edits against the length of their audio before a job exists. An exception leaves
  // current and serial untouched and is reported by the catch of startScoped or startEdited.
  for (const auto& sound : request.sounds)
    sound.edit.validateForSource(sound.audio->frameCount());
  auto job = std::make_shared<WavExportJob>();
  job->request = std::move(request);
  // Held until the options are accepted, so that accept and locationChosen can tell whether the
  // kit has changed.
  job->kitState = session.state();
  job->kitFiles = wavExportKitFiles(*job->kitState, session.undoHistory().entries());
  job->liveAudio = session.preparedAudio().retained();
  job->liveAudioBudget = session.preparedAudio().budget();
  job->optionsFile = preferences;
  if (options) {
    job->options = *options;
  } else {
    // The remembered depth and flags carry over; the rate starts at the source's.
    job->options = readWavExportPreferences(job->optionsFile);
    job->options.sampleRate = 0;
  }
  job->scopes = std::move(scopes);
  job->scopeIndex = scopeIndex;
  job->changeCounterAtStart = session.document().changes();
  // The newest job carries the current serial; an older one no longer matches and may not touch
  // the shared busy and prompt flags.
  job->exportId = ++serial;
  attachWavExportExecution(job);
  current = job;
  attenuationGain = 1.0;
  if (options)
    accept(job->options);
  else
    offerOptions(job);
}

// Shows the options for the job, at first and again after a location choice or a return from the
// clipping question. A job that has been replaced is ignored.
void WavExportFlow::offerOptions(const JobPointer& job) {
  if (job != current)
    return;
  closeDialog();
  exportPhase = WavExportPhase::options;
  answers().setExportPromptOpen(true);
  answers().showExportOptions(job);
  answers().exportPadsChanged();
}

void WavExportFlow::optionsAnswered(int result, const WavExportOptions& chosen, int scope) {
  if (current == nullptr || exportPhase != WavExportPhase::options)
    return;
  const auto job = current;
  // 1 exports, 2 goes to choose another location, and any other result cancels.
  if (result != 1 && result != 2) {
    cancel();
    return;
  }
  job->options = chosen;
  // A single-file export or one started with fixed options has no scopes and keeps the sounds it
  // was started with.
  if (!job->scopes.empty()) {
    if (scope < 0 || scope >= static_cast<int>(job->scopes.size()) ||
        job->scopes[static_cast<std::size_t>(scope)].sounds.empty()) {
      finish(job, "Choose at least one loaded sound to export.", false, {});
      return;
    }
    job->scopeIndex = scope;
    job->request.sounds = job->scopes[static_cast<std::size_t>(scope)].sounds;
  }
  if (result == 2)
    chooseLocation(job);
  else
    accept(job->options);
}

// Asks for another destination, starting from the present one. The job then returns to its options
// rather than going on to export.
void WavExportFlow::chooseLocation(const JobPointer& job) {
  closeDialog();
  exportPhase = WavExportPhase::location;
  const bool folder = job->request.destinationIsFolder;
  try {
    juce::WeakReference<WavExportFlow> self(this);
    answers().chooseExportDestination({folder ? "Export WAVs - choose or name a folder" : "Export WAV",
                                       juce::File(job->request.destination.string()), folder},
                                      [self, job](const juce::File& file) {
                                        // After the chooser has returned from its own callback.
                                        juce::MessageManager::callAsync([self, job, file] {
                                          if (auto* flow = self.get())
                                            flow->locationChosen(job, file);
                                        });
                                      });
  } catch (const std::exception& e) {
    finish(job, "Could not choose a save location: " + juce::String::fromUTF8(e.what()), false, {});
  }
}

void WavExportFlow::locationChosen(const JobPointer& job, const juce::File& file) {
  // An answer counts only while this job is the newest, is still waiting for a location and has
  // not been cancelled.
  if (job != current || exportPhase != WavExportPhase::location || job->exportId != serial || job->cancelled())
    return;
  // The kit matters only until the options have been accepted once. After that the job works from
  // its own captured sounds, so later edits do not stop it.
  if (!job->captured && job->kitState != session.state()) {
    finish(job, "The kit changed while choosing a save location. Please export again.", false, {});
    return;
  }
  // A cancelled chooser leaves the destination as it was. For a single file the sound's name must
  // follow the new file name.
  if (file != juce::File()) {
    job->request.destination = file.getFullPathName().toStdString();
    if (!job->request.destinationIsFolder && job->request.sounds.size() == 1)
      job->request.sounds.front().fileName = file.getFileName().toStdString();
  }
  offerOptions(job);
}

// Fixes what will be exported. Missing options cancel, unsupported options or a changed kit end
// the job with a message, and otherwise the job moves on to the replace question or straight to
// preparing.
void WavExportFlow::accept(std::optional<WavExportOptions> options) {
  if (current == nullptr)
    return;
  if (!options) {
    cancel();
    return;
  }
  const auto job = current;
  closeDialog();
  if (job->exportId == serial)
    answers().setExportPromptOpen(false);
  if (!isValidWavExportOptions(*options)) {
    finish(job, "Choose a supported bit depth and sample rate.", false, {});
    return;
  }
  if ((!job->captured && job->kitState != session.state()) || job->exportId != serial) {
    finish(job, "The kit changed while choosing export settings. Please export again.", false, {});
    return;
  }
  // Set together with dropping the kit state: without this flag, the emptied kitState would look
  // like a changed kit when the options are accepted again.
  job->captured = true;
  job->kitState.reset();
  job->options = *options;
  exportBusy = true;
  // A folder export never replaces files silently: ask once for all.
  const auto existing = existingWavExportTargets(job->request);
  if (!existing.empty()) {
    // replaceAnswered accepts its answer in the options phase only.
    exportPhase = WavExportPhase::options;
    answers().askToReplaceExportFiles("Replace " + juce::String(static_cast<int>(existing.size())) +
                                      " existing WAV file" + (existing.size() == 1 ? "?" : "s?"));
    return;
  }
  prepare(job);
}

void WavExportFlow::replaceAnswered(int result) {
  if (current == nullptr || exportPhase != WavExportPhase::options)
    return;
  if (result == 1)
    prepare(current);
  else
    cancel();
}

// Runs the preparation on the lane. The lambda shares ownership of the job, which thus outlives a
// replaced or destroyed flow, and the weak reference is read back on the message thread.
void WavExportFlow::prepare(const JobPointer& job) {
  exportPhase = WavExportPhase::preparing;
  closeDialog();
  answers().showExportProgress(job);
  answers().exportPadsChanged();
  status("Preparing " + juce::String(static_cast<int>(job->request.sounds.size())) + " edited WAVs...", false);
  juce::WeakReference<WavExportFlow> self(this);
  lane.addJob([self, job] {
    const auto error = prepareWavExportJob(*job);
    juce::MessageManager::callAsync([self, job, error] {
      auto* flow = self.get();
      if (flow != nullptr && flow->current == job)
        flow->prepared(job, error);
    });
  });
}

void WavExportFlow::prepared(const JobPointer& job, const juce::String& error) {
  // A job overtaken by a newer one is treated as cancelled from here on.
  if (job->exportId != serial)
    job->cancel();
  // Cancelled while preparing, yet staged data exists. The phase is moved to one in which no
  // worker runs, so that cancel() releases the data and finishes the job; in the preparing or
  // cancelling phase it would just wait for a worker.
  if (job->cancelled() && job->prepared) {
    exportPhase = WavExportPhase::clipping;
    cancel();
    return;
  }
  if (error.isNotEmpty() || job->cancelled()) {
    finish(job, job->cancelled() ? juce::String() : error, false, {});
    return;
  }
  // A gain limit below 1 means the sounds cannot be written at full level without clipping. A
  // limit of 0.5 brings up the question, while 1.0 goes straight to writing.
  if (job->maximumGain < 1.0) {
    closeDialog();
    exportPhase = WavExportPhase::clipping;
    const auto attenuation = wavExportAttenuation(job->maximumGain, job->excessDecibels);
    // Kept for clippingAnswered, which gets just the number of the choice and not the gain.
    attenuationGain = attenuation.gain;
    answers().askAboutExportClipping(attenuation.decibels);
    return;
  }
  write(job, 1.0, WavClippingPolicy::reduceAllSounds);
}

// 1 lowers all sounds by the same gain, 3 writes at full gain and lets peaks clip, 2 goes back to
// the options, and anything else cancels.
void WavExportFlow::clippingAnswered(int result) {
  if (current == nullptr || exportPhase != WavExportPhase::clipping)
    return;
  const auto job = current;
  if (result == 1) {
    write(job, attenuationGain, WavClippingPolicy::reduceAllSounds);
  } else if (result == 3) {
    write(job, 1.0, WavClippingPolicy::allowClipping);
  } else if (result == 2) {
    closeDialog();
    // Leaves the clipping phase before the release is queued, so a second answer is ignored. A
    // cancel in the meantime merely sets the job's flag, which the continuation checks before it
    // offers the options again.
    exportPhase = WavExportPhase::preparing;
    releasePrepared(job, [job](WavExportFlow& flow) {
      if (flow.current != job)
        return;
      if (job->cancelled())
        flow.finish(job, {}, false, {});
      else
        flow.offerOptions(job);
    });
  } else {
    cancel();
  }
}

// Writes on the lane and reports back to finish, provided the job is still current. The
// preferences are saved through the callback with the options it receives, and a failure there
// arrives as a separate warning.
void WavExportFlow::write(const JobPointer& job, double gain, WavClippingPolicy policy) {
  exportPhase = WavExportPhase::writing;
  attenuationGain = gain;
  closeDialog();
  answers().showExportProgress(job);
  juce::WeakReference<WavExportFlow> self(this);
  lane.addJob([self, job, gain, policy] {
    const auto file = job->optionsFile;
    const auto outcome = writeWavExportJob(
        *job, gain, policy, [file](const WavExportOptions& used) { return writeWavExportPreferences(used, file); });
    juce::MessageManager::callAsync([self, job, outcome] {
      auto* flow = self.get();
      if (flow != nullptr && flow->current == job)
        flow->finish(job, outcome.error, outcome.succeeded, outcome.choicesWarning);
    });
  });
}

// Ends the job, clears the shared state and picks one status: success, error or cancelled. Calls
// for a job that is no longer current do nothing, so a job is not finished twice.
void WavExportFlow::finish(const JobPointer& job, const juce::String& message, bool succeeded,
                           const juce::String& choicesWarning) {
  if (job != current)
    return;
  closeDialog();
  // An older job must not clear the busy and prompt flags that belong to a newer one.
  const bool latest = job->exportId == serial;
  if (latest) {
    exportBusy = false;
    answers().setExportPromptOpen(false);
  }
  exportPhase = WavExportPhase::idle;
  // Cleared before the listener is told, so that commandEnabled() no longer sees a running job
  // when the listener asks.
  current.reset();
  const auto destination = juce::File(job->request.destination.string()).getFullPathName();
  if (succeeded) {
    // The change counter from the start tells whether the document was edited during the export,
    // which the outcome text takes into account.
    const auto text =
        wavExportOutcomeText(job->request.sounds.size(), session.document().changes() != job->changeCounterAtStart);
    auto line = text + ". " + destination;
    if (choicesWarning.isNotEmpty())
      line << ". Export choices could not be remembered: " << choicesWarning;
    status(line, choicesWarning.isNotEmpty());
    answers().exportSucceeded(text, destination);
  } else if (message.isNotEmpty() && message != "WAV export cancelled." && !job->cancelled()) {
    status("Could not export WAVs: " + message, true);
  } else if (latest) {
    status("WAV export cancelled.", false);
  }
  answers().exportPadsChanged();
  answers().exportReadinessChanged();
}

// Where the job waits for an answer, no worker will report back, so the staged data is released
// here and the job finished afterwards. While a worker runs, the flag is set and the worker's
// callback ends the job.
void WavExportFlow::cancel() {
  if (current == nullptr)
    return;
  const auto job = current;
  job->cancel();
  closeDialog();
  // Read before it is overwritten, since the old phase decides which way the cancel goes.
  const auto phase = exportPhase;
  exportPhase = WavExportPhase::cancelling;
  if (phase == WavExportPhase::options || phase == WavExportPhase::location || phase == WavExportPhase::clipping ||
      phase == WavExportPhase::idle) {
    if (phase == WavExportPhase::location)
      answers().dropExportChooser();
    releasePrepared(job, [job](WavExportFlow& flow) { flow.finish(job, {}, false, {}); });
  }
  if (job->exportId == serial) {
    answers().setExportPromptOpen(false);
    // Stays set until finish, which blocks a new export while the old one winds down.
    exportBusy = true;
    status("Cancelling WAV export...", false);
  }
}

// Closing the progress window cancels only its own job, and only while that job is preparing or
// writing.
void WavExportFlow::progressDismissed(const JobPointer& job) {
  if (job == current && (exportPhase == WavExportPhase::preparing || exportPhase == WavExportPhase::writing))
    cancel();
}

// Raises the cancel flag but keeps current, from which discardAfterWorkersStop takes the job.
void WavExportFlow::abandon() {
  if (current != nullptr)
    current->cancel();
  closeDialog();
}

void WavExportFlow::discardAfterWorkersStop() {
  // Moving the job out leaves current empty, so callbacks still queued for it no longer match and
  // do nothing.
  auto job = std::move(current);
  if (job == nullptr || job->prepared == nullptr)
    return;
  // The prepared export's private staging goes before the pools do.
  auto done = std::make_shared<juce::WaitableEvent>();
  lane.addJob([job, done] {
    job->prepared.reset();
    done->signal();
  });
  // Waits without a time limit, so the lane must still be able to run this job when the function
  // is called.
  done->wait(-1);
}

// Drops the staged data on the lane, then runs the continuation on the message thread if the flow
// still exists. The continuation gets the flow as an argument and so needs no pointer of its own.
void WavExportFlow::releasePrepared(const JobPointer& job, std::function<void(WavExportFlow&)> then) {
  juce::WeakReference<WavExportFlow> self(this);
  lane.addJob([self, job, then = std::move(then)] {
    job->prepared.reset();
    juce::MessageManager::callAsync([self, then] {
      if (auto* flow = self.get())
        then(*flow);
    });
  });
}

void WavExportFlow::closeDialog() {
  answers().closeExportDialog();
}

// The flag is part of ready(), so a change to it is followed by a notice that the export command
// may have changed.
void WavExportFlow::promptOpen(bool open) {
  answers().setExportPromptOpen(open);
  answers().exportReadinessChanged();
}

void WavExportFlow::status(const juce::String& text, bool error) {
  answers().exportStatus(text, error);
}

WavExportFlow::Listener& WavExportFlow::answers() const {
  // Answers nothing, for the steps still under way when the listener left.
  struct Unanswered : Listener {
    void chooseExportDestination(const WavExportDestinationQuestion&, std::function<void(const juce::File&)>) override {
    }
    void showExportOptions(const JobPointer&) override {}
    void askToReplaceExportFiles(const juce::String&) override {}
    void showExportProgress(const JobPointer&) override {}
    void askAboutExportClipping(double) override {}
    void exportStatus(const juce::String&, bool) override {}
  };
  // One shared instance is enough, as it holds no state. It lets callers use answers() without
  // testing for null.
  static Unanswered unanswered;
  return listener != nullptr ? *listener : unanswered;
}

} // namespace sorvane::prototype::workspace
