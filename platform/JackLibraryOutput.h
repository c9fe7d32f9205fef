#pragma once

namespace sorvane::platform {

// Keeps the JACK library's own error and information lines off the
// terminal: with no server running it prints several lines on every attempt
// to reach one, and the output is re-checked once a second. Loads the
// library that JUCE loads at run time (it then finds this copy) and hands it
// handlers that drop the lines; true when the library is there. Call before
// the first device scan. Message thread; safe to call again.
bool silenceJackLibraryOutput() noexcept;

} // namespace sorvane::platform
