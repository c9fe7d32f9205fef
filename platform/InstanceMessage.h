#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform {

// The argument list a second launch sends to the running instance: a u32
// count, then per argument a u32 length and its UTF-8 bytes, little-endian.
inline constexpr std::size_t maxInstanceMessageBytes = 1024 * 1024;

// None when an argument is not strict UTF-8 or the whole would pass the limit.
std::optional<std::vector<std::uint8_t>> encodeInstanceMessage(const std::vector<std::string>& arguments);

// Takes the bytes of one message as they arrive and refuses it at the first
// byte that breaks the format or the limit.
class InstanceMessageDecoder {
public:
  enum class Status { needMore, complete, invalid };

  Status feed(const std::uint8_t* bytes, std::size_t count);
  Status status() const { return state; }
  // The arguments, once complete.
  const std::vector<std::string>& arguments() const { return decoded; }

private:
  Status fail();

  Status state = Status::needMore;
  std::size_t total = 0;
  bool haveCount = false;
  std::uint32_t expectedCount = 0;
  std::uint32_t pendingLength = 0;
  bool haveLength = false;
  std::uint8_t header[4] = {};
  std::size_t headerFill = 0;
  std::string current;
  std::vector<std::string> decoded;
};

} // namespace sorvane::platform
