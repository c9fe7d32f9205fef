#pragma once

#include "workspace/window/WorkspacePages.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace sorvane::prototype {

// The workspace window's pages as the programs and the plug-in build them:
// one registration line for each view. The browser's library lives in
// `browserLibraryFile`.
std::vector<PageRegistration> workspacePageRegistry(const juce::File& browserLibraryFile);

} // namespace sorvane::prototype
