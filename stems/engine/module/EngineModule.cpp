// The engine's shared library: the boundary and the job come whole from the
// engine's static library; this file only keeps the export in the link.
#include "stems/engineapi/EngineApi.h"

namespace {
[[maybe_unused]] const DemucsGetApiFunction keepExport = &sorvane_demucs_get_api;
}
