#pragma once

#include <stdexcept>
#include <string>

namespace sorvane::state {

// Every failure of the kit and controller-profile codecs; what() is the
// user-facing sentence. Each codec names it in its own detail namespace.
class CodecError : public std::runtime_error {
public:
  explicit CodecError(const std::string& message) : std::runtime_error(message) {}
  explicit CodecError(const char* message) : std::runtime_error(message) {}
};

namespace kit_codec_detail {
using CodecError = state::CodecError;
}
namespace profile_codec_detail {
using CodecError = state::CodecError;
}

} // namespace sorvane::state
