/*
 * Splits a row into integer item widths from left to right, setting aside the gaps still to come
 * before each division.
 */
#include "app/ui/RowWidths.h"

#include <algorithm>

namespace sorvane::ui {

std::vector<int> shareRowWidths(int width, int count, int gap) {
  std::vector<int> widths;
  int left = width;
  for (int i = 0; i < count; ++i) {
    const int share = std::max(0, std::min(left, (left + gap * i - gap * (count - 1)) / (count - i)));
    widths.push_back(share);
    left = std::max(0, left - share - gap);
  }
  return widths;
}

} // namespace sorvane::ui
