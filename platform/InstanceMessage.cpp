/*
 * Packs an argument list into one size-limited message and unpacks it from pieces of any length.
 * The decoder keeps its position in members between feed() calls, switching between a four-byte
 * header and an argument's text. Once it is complete or invalid, further bytes make or keep it
 * invalid.
 */
#include "platform/InstanceMessage.h"

#include "platform/Utf8Validation.h"

namespace sorvane::platform {
namespace {

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace

std::optional<std::vector<std::uint8_t>> encodeInstanceMessage(const std::vector<std::string>& arguments) {
  // Starts with the count word: "ab" and "c" need 4 + 6 + 5 = 15 bytes.
  std::size_t size = 4;
  for (const auto& argument : arguments) {
    if (!isValidUtf8(argument.data(), argument.size()))
      return std::nullopt;
    size += 4 + argument.size();
    if (size > maxInstanceMessageBytes)
      return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(size);
  putU32(out, static_cast<std::uint32_t>(arguments.size()));
  for (const auto& argument : arguments) {
    putU32(out, static_cast<std::uint32_t>(argument.size()));
    out.insert(out.end(), argument.begin(), argument.end());
  }
  return out;
}

// Drops the arguments decoded so far, so a refused message never leaves a partial list.
InstanceMessageDecoder::Status InstanceMessageDecoder::fail() {
  decoded.clear();
  current.clear();
  return state = Status::invalid;
}

InstanceMessageDecoder::Status InstanceMessageDecoder::feed(const std::uint8_t* bytes, std::size_t count) {
  if (state != Status::needMore)
    return count == 0 ? state : fail();
  // `total` never exceeds the limit, so this subtraction cannot wrap.
  if (count > maxInstanceMessageBytes - total)
    return fail();
  total += count;
  std::size_t at = 0;
  auto finishIfDone = [this] {
    if (haveCount && decoded.size() == expectedCount)
      state = Status::complete;
  };
  // The second condition finishes an empty argument whose length word ended the piece, when no
  // bytes are left to read.
  while (at < count || (haveLength && pendingLength == current.size())) {
    if (haveLength) {
      const std::size_t take = std::min<std::size_t>(pendingLength - current.size(), count - at);
      current.append(reinterpret_cast<const char*>(bytes + at), take);
      at += take;
      if (current.size() < pendingLength)
        break;
      // Checked only when the argument is whole, since a piece may end inside a multi-byte
      // character.
      if (!isValidUtf8(current.data(), current.size()))
        return fail();
      decoded.push_back(std::move(current));
      current.clear();
      haveLength = false;
      finishIfDone();
      if (state == Status::complete)
        return at == count ? state : fail();
      continue;
    }
    // A header word may be split between calls; headerFill remembers how much has arrived.
    header[headerFill++] = bytes[at++];
    if (headerFill < 4)
      continue;
    headerFill = 0;
    const std::uint32_t value = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                                std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
    if (!haveCount) {
      haveCount = true;
      // Every argument needs at least its length word.
      if (value > (maxInstanceMessageBytes - 4) / 4)
        return fail();
      expectedCount = value;
      // A count of zero completes the message at once, as no argument follows.
      finishIfDone();
      if (state == Status::complete)
        return at == count ? state : fail();
    } else {
      if (value > maxInstanceMessageBytes)
        return fail();
      pendingLength = value;
      haveLength = true;
    }
  }
  return state;
}

} // namespace sorvane::platform
