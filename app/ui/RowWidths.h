#pragma once

#include <vector>

namespace sorvane::ui {

// Widths of `count` items sharing a row with `gap` pixels between them: each
// item takes its share of what the items before it left, so rounding never
// leaves the last one short or pushes it past the row's end.
std::vector<int> shareRowWidths(int width, int count, int gap);

} // namespace sorvane::ui
