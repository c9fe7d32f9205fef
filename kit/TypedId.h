#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::domain {

namespace typed_id_detail {

using Bytes = std::array<std::uint8_t, 16>;

// Throws std::invalid_argument "Stable IDs must not use the nil UUID".
void requireNotNil(const Bytes& bytes);
Bytes parseCanonical(std::string_view text);
std::string formatCanonical(const Bytes& bytes);

} // namespace typed_id_detail

// A 16-byte stable identifier. The tag only keeps kinds of identifier apart at
// compile time; every kind has the same bytes and rules, and none is ever nil.
template <typename Tag> class TypedId {
public:
  using Bytes = typed_id_detail::Bytes;

  // Throws std::invalid_argument for the all-zero (nil) value.
  explicit TypedId(const Bytes& bytes) : bytes_(bytes) { typed_id_detail::requireNotNil(bytes_); }

  // The strict inverse of toString: 36 characters 8-4-4-4-12, lowercase, not nil.
  static TypedId parse(std::string_view text) { return TypedId(typed_id_detail::parseCanonical(text)); }

  std::string toString() const { return typed_id_detail::formatCanonical(bytes_); }
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const TypedId&, const TypedId&) = default;
  // Unsigned lexicographic order of the 16 bytes.
  friend auto operator<=>(const TypedId&, const TypedId&) = default;

private:
  Bytes bytes_;
};

struct SampleIdTag {};
struct KitIdTag {};
struct PadIdTag {};
struct LayerIdTag {};

using SampleId = TypedId<SampleIdTag>;
using KitId = TypedId<KitIdTag>;
using PadId = TypedId<PadIdTag>;
using LayerId = TypedId<LayerIdTag>;

} // namespace sorvane::domain
