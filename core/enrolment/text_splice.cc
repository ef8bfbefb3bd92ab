/*
 * Sorts the splices by start, adds up the final size, then copies kept text and replacements in
 * one pass, giving up at the first bad range.
 */
#include "core/enrolment/text_splice.h"

#include <algorithm>

namespace corvane {

std::optional<SecretString> apply_splices(std::string_view text, std::vector<Splice> splices) {
  std::stable_sort(splices.begin(), splices.end(),
                   [](const Splice& a, const Splice& b) { return a.at.begin < b.at.begin; });
  size_t size = text.size();
  for (const Splice& s : splices) size = size - (s.at.end - s.at.begin) + s.replacement.size();
  SecretString result;
  result.reserve(size);
  size_t done = 0;
  for (const Splice& s : splices) {
    // With done at 5, a splice at 4..6 overlaps and fails, while 5..5 is an insertion and passes.
    if (s.at.begin < done || s.at.end < s.at.begin || s.at.end > text.size()) return std::nullopt;
    result.append(text.substr(done, s.at.begin - done));
    result.append(s.replacement);
    done = s.at.end;
  }
  result.append(text.substr(done));
  return result;
}

}  // namespace corvane
