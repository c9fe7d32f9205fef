/*
 * Handles three kinds of drag over the window: files from other programs, text, and items from the
 * window's own browser lists. While one moves, a target pad is marked or the point is passed to
 * the pages; leaving or dropping removes the marks. A drop is tested again on arrival, since the
 * state may have changed during the drag, and the active page is consulted before anything is
 * loaded onto the window's pads. Pads count over the whole kit, slots within one bank, and -1
 * means none.
 */
#include "workspace/window/AppWorkspace.h"

#include "kit/JuceFilePath.h"
#include "workspace/AudioFileNames.h"
#include "workspace/BrowserDragFiles.h"

namespace sorvane::prototype {
namespace {

// One .sorvane file alone is a project. Two of them, or one together with a sound, are treated
// like other files.
bool isProjectDrag(const juce::StringArray& files) {
  return files.size() == 1 && juce::File(files[0]).hasFileExtension(".sorvane");
}

// Another program names the dropped files; each keeps its root, as a
// command-line or library path does.
juce::StringArray rootedPaths(const juce::StringArray& files) {
  juce::StringArray rooted;
  for (const auto& file : files)
    rooted.add(domain::foldedPathText(file.toStdString()));
  return rooted;
}

} // namespace

// An empty list means the drag is refused, and callers rely on that alone. The source has to be a
// list box inside this window, so drags from other components do not count.
juce::StringArray AppWorkspace::describeBrowserDrag(const juce::DragAndDropTarget::SourceDetails& details) const {
  auto* source = details.sourceComponent.get();
  if (!pages.active().dropsAccepted().browserItems || blocked() || kitBusy() || selectedPadsOpen || source == nullptr ||
      dynamic_cast<juce::ListBox*>(source) == nullptr || !isParentOf(source) || !kitSession.outputCurrent())
    return {};
  return workspace_state::browserDragFiles(details.description, padCount);
}

int AppWorkspace::padAtPoint(juce::Point<int> point) const {
  return padGrid.padAt(padGrid.getLocalPoint(this, point));
}

void AppWorkspace::highlightDropPad(int slot) {
  padGrid.markDropTarget(slot);
}

int AppWorkspace::highlightedDropPad() const {
  return padGrid.dropTarget();
}

void AppWorkspace::clearDropHighlights() {
  highlightDropPad(-1);
  pages.forEach([](workspace::WorkspacePage& page) { page.audioFileDraggedOver(std::nullopt); });
}

bool AppWorkspace::isInterestedInFileDrag(const juce::StringArray& files) {
  return pages.active().dropsAccepted().files && !files.isEmpty();
}

void AppWorkspace::fileDragEnter(const juce::StringArray& files, int x, int y) {
  fileDragMove(files, x, y);
}

void AppWorkspace::fileDragMove(const juce::StringArray& files, int x, int y) {
  int slot = -1;
  if (!isProjectDrag(files) && !files.isEmpty() && pages.active().dropsAccepted().filesOntoPads) {
    const int under = padGrid.slotAt(padGrid.getLocalPoint(this, juce::Point<int>(x, y)));
    // Away from the grid the mark falls on the selected pad, which is where a drop there would
    // load. With 16 pads to a bank, selected pad 37 is marked as slot 5.
    slot = under >= 0 ? under : kitSession.selectedPad() % padsPerBank;
  }
  highlightDropPad(slot);
  // One loadable file may be a page's next source.
  const bool loadable = samplerDropAllowed() && files.size() == 1 && !isProjectDrag(files) &&
                        workspace_state::isAudioFileName(juce::File(files[0]));
  const auto point = loadable ? std::optional<juce::Point<int>>(juce::Point<int>(x, y)) : std::nullopt;
  pages.forEach([&](workspace::WorkspacePage& page) { page.audioFileDraggedOver(point); });
}

void AppWorkspace::fileDragExit(const juce::StringArray&) {
  clearDropHighlights();
}

void AppWorkspace::filesDropped(const juce::StringArray& dropped, int x, int y) {
  const auto files = rootedPaths(dropped);
  clearDropHighlights();
  auto& page = pages.active();
  if (!page.dropsAccepted().files)
    return;
  // A page's own pads (the Sampler page's cue pads) take sounds as the
  // window's do.
  if (const int cuePad = isProjectDrag(files) ? -1 : page.dropPadAt({x, y}); cuePad >= 0) {
    loadSoundsOntoPads(files, cuePad);
    repaint();
    return;
  }
  // The page has first refusal: true means it has dealt with the files, and neither the project
  // nor the window's pads are touched.
  if (page.filesDropped(files, {x, y}))
    return;
  if (isProjectDrag(files)) {
    openProjectFile(juce::File(files[0]));
    return;
  }
  // Files on a page that does not load them onto the pads do nothing.
  if (!page.dropsAccepted().filesOntoPads)
    return;
  const int under = padGrid.padAt(padGrid.getLocalPoint(this, juce::Point<int>(x, y)));
  const int pad = under >= 0 ? under : kitSession.selectedPad();
  loadSoundsOntoPads(files, pad);
  repaint();
}

bool AppWorkspace::samplerDropAllowed() const {
  return pages.activeView() == static_cast<int>(WorkspaceView::Sampler) && !blocked() &&
         !kitSession.preparations().inFlight() && !kitSession.document().isConfirmationOpen() && !interactionOpen;
}

bool AppWorkspace::isInterestedInTextDrag(const juce::String& text) {
  return samplerDropAllowed() && pages.active().textDragAccepted(text);
}

void AppWorkspace::textDragEnter(const juce::String& text, int x, int y) {
  textDragMove(text, x, y);
}

void AppWorkspace::textDragMove(const juce::String& text, int x, int y) {
  const bool accepted = isInterestedInTextDrag(text);
  pages.active().audioFileDraggedOver(accepted ? std::optional<juce::Point<int>>({x, y}) : std::nullopt);
}

void AppWorkspace::textDragExit(const juce::String&) {
  clearDropHighlights();
}

// The position is not used; the page is given the text alone.
void AppWorkspace::textDropped(const juce::String& text, int, int) {
  clearDropHighlights();
  if (samplerDropAllowed())
    pages.active().textDropped(text);
}

bool AppWorkspace::isInterestedInDragSource(const SourceDetails& details) {
  return !describeBrowserDrag(details).isEmpty();
}

void AppWorkspace::itemDragEnter(const SourceDetails& details) {
  itemDragMove(details);
}

void AppWorkspace::itemDragMove(const SourceDetails& details) {
  const int pad = describeBrowserDrag(details).isEmpty() ? -1 : padAtPoint(details.localPosition);
  // The mark wants a slot, so pad 18 becomes slot 2 with 16 pads to a bank. A refused drag or a
  // miss gives -1, which removes the mark.
  highlightDropPad(pad < 0 ? -1 : pad % padsPerBank);
}

void AppWorkspace::itemDragExit(const SourceDetails&) {
  clearDropHighlights();
}

void AppWorkspace::itemDropped(const SourceDetails& details) {
  // Worked out afresh, because a drag accepted on its last move may be refused by now, for example
  // if the kit has become busy.
  const auto files = describeBrowserDrag(details);
  clearDropHighlights();
  if (files.isEmpty())
    return;
  const int pad = padAtPoint(details.localPosition);
  // The page hears of the drop even when it misses the pads, with -1 for the pad. Only the loading
  // below needs a real one.
  pages.active().browserItemsDropped(files, pad);
  if (pad < 0)
    return;
  // The choice for one sound opens beside the pad it was dropped on.
  if (files.size() == 1)
    loadBrowserFile(juce::File(files[0]), pad, padButton(pad % padsPerBank).getScreenBounds());
  else
    loadBrowserFiles(files, pad);
}

// Also covers a drag that is cancelled or ends somewhere else, so no mark is left behind.
void AppWorkspace::dragOperationEnded(const juce::DragAndDropTarget::SourceDetails&) {
  clearDropHighlights();
}

} // namespace sorvane::prototype
