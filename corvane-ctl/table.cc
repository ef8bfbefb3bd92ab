/*
 * Lays out rows of text as aligned columns, measured in terminal columns rather than bytes. A
 * first pass measures every cell and finds each column's maximum; a second pads from those stored
 * widths.
 */
#include "corvane-ctl/table.h"

#include <utf8proc.h>

#include <algorithm>

namespace corvane {

size_t display_width(std::string_view text) {
  size_t width = 0;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    // Printable ASCII, nearly every cell, needs no lookup.
    if (*bytes >= 0x20 && *bytes < 0x7F) {
      ++width;
      ++bytes;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes, left, &cp);
    // A malformed byte counts as one column and is stepped over alone, so the loop always
    // advances.
    if (n <= 0) {
      ++width;
      n = 1;
    } else {
      width += static_cast<size_t>(std::max(0, utf8proc_charwidth(cp)));
    }
    bytes += n;
    left -= n;
  }
  return width;
}

std::string aligned_table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  std::vector<std::vector<size_t>> cell_widths;
  cell_widths.reserve(rows.size());
  for (const auto& row : rows) {
    auto& measured = cell_widths.emplace_back();
    measured.reserve(row.size());
    if (widths.size() < row.size()) widths.resize(row.size());
    for (size_t c = 0; c < row.size(); ++c) {
      measured.push_back(display_width(row[c]));
      widths[c] = std::max(widths[c], measured.back());
    }
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (r > 0) out += '\n';
    size_t last = row.size();
    while (last > 1 && row[last - 1].empty()) --last;
    for (size_t c = 0; c < last; ++c) {
      out += row[c];
      // The column maximum is at least this cell's width, so the subtraction cannot wrap. A cell 3
      // wide in a column 5 wide gets 4 spaces.
      if (c + 1 < last) out.append(widths[c] - cell_widths[r][c] + 2, ' ');
    }
  }
  return out;
}

}  // namespace corvane
