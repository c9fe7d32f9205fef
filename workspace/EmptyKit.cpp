#include "workspace/EmptyKit.h"

#include "kit/TypedId.h"
#include "platform/Random.h"

#include <string>
#include <utility>
#include <vector>

namespace sorvane::prototype {
namespace {

template <typename Id> Id freshId() {
  // Through the text form, so every identifier passes the same parse as a
  // stored one.
  return Id::parse(Id(platform::randomUuidBytes()).toString());
}

} // namespace

domain::Kit makeEmptyKit(std::string name) {
  std::vector<domain::PadId> pads;
  pads.reserve(domain::Kit::padCount);
  for (std::size_t i = 0; i < domain::Kit::padCount; ++i)
    pads.push_back(freshId<domain::PadId>());
  const auto kitId = freshId<domain::KitId>();
  return domain::Kit(kitId, std::move(name), pads);
}

} // namespace sorvane::prototype
