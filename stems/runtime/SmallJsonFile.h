#pragma once

#include "decoding/json/JsonReader.h"

#include <cstddef>
#include <filesystem>

namespace sorvane::stems {

// A small JSON record read strictly: a regular file (not a link) of 1 to
// `limit` bytes, read by the bounded reader into its own tree. Anything
// else, or any error, gives a null value.
prototype::JsonNode readSmallJsonRecord(const std::filesystem::path& file, std::size_t limit = 16384);

// True when the path exists and is a symbolic link.
bool isLink(const std::filesystem::path& path);

} // namespace sorvane::stems
