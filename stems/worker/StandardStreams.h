#pragma once

#include <cstdio>
#include <filesystem>

namespace sorvane::stems::worker_detail {

// Points descriptors 1 and 2 at the diagnostic stream, so that whatever the
// native libraries print lands there and never in the event stream. Throws
// "Could not initialize the native stem runtime environment or diagnostics.".
void redirectStandardStreams(int diagnosticDescriptor);

// `--log-file` opened for appending (created 0600), or a duplicate of
// standard error; then made the process's standard output and error. The
// returned stream owns its descriptor.
std::FILE* openDiagnosticStream(const std::filesystem::path& logFile);

// A duplicate of standard output for the event stream; throws "Could not open
// stem progress.".
std::FILE* duplicateStandardOutput();

// A file for the event lines, created or truncated; throws "Could not open
// the stem progress file.".
std::FILE* openEventsFile(const std::filesystem::path& file);

} // namespace sorvane::stems::worker_detail
