#include "core/enrolment/text_splice.h"

#include <algorithm>

namespace corvane {

SecretString apply_splices(std::string_view text, std::vector<Splice> splices) {
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  size_t size = text.size();
  for (const Splice& s : splices) size = size - (s.end - s.begin) + s.replacement.size();
  SecretString result;
  result.reserve(size);
  size_t at = 0;
  for (const Splice& s : splices) {
    result.append(text.substr(at, s.begin - at));
    result.append(s.replacement);
    at = s.end;
  }
  result.append(text.substr(at));
  return result;
}

}  // namespace corvane
