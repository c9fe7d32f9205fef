/*
 * Anchors the abstract editor interface's virtual destructor in one source file.
 */
#include "workspace/page/SoundEditor.h"

namespace sorvane::prototype::workspace {

SoundEditor::~SoundEditor() = default;

} // namespace sorvane::prototype::workspace
