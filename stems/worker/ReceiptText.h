#pragma once

// The engine's receipt travels as the reader's tree, so that none of its
// names enters a table that outlives it; these keep the bytes it has always
// been written with.

#include "decoding/json/JsonReader.h"

#include <string>
#include <string_view>

namespace sorvane::stems::worker_detail {

// Every number of the record as the worker's event lines write it: an
// integer in decimal, any other number in its shortest exact form.
void settleNumbers(prototype::JsonNode& record);

// Text our code adds to a record, converted as every other text it writes.
prototype::JsonNode textNode(std::string_view value);

} // namespace sorvane::stems::worker_detail
