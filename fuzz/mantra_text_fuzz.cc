// The mantra's text steps: White_Space trimming and NFKC. On valid UTF-8
// both give valid UTF-8 and are idempotent; the trim removes exactly the
// White_Space at the ends and nothing else.
#include "core/common/text.h"
#include "core/identity/derive.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

namespace {

void check_trim(std::string_view text) {
  const auto cps = decode_utf8_strict(text);
  const std::string_view trimmed = trim_white_space(text);
  // A view into the same text: only ends are cut.
  FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size(),
             escaped(text));
  const auto inner = decode_utf8_strict(trimmed);
  FUZZ_CHECK(inner.has_value(), escaped(text));
  if (!inner->empty()) {
    FUZZ_CHECK(!reference_white_space(inner->front()), escaped(text));
    FUZZ_CHECK(!reference_white_space(inner->back()), escaped(text));
  }
  // What was cut is White_Space only, and all of it.
  size_t lead = 0;
  while (lead < cps->size() && reference_white_space((*cps)[lead])) ++lead;
  size_t trail = 0;
  while (trail < cps->size() - lead && reference_white_space((*cps)[cps->size() - 1 - trail])) ++trail;
  FUZZ_CHECK(inner->size() == cps->size() - lead - trail, escaped(text));
  FUZZ_CHECK(std::equal(inner->begin(), inner->end(), cps->begin() + static_cast<std::ptrdiff_t>(lead)),
             escaped(text));
  FUZZ_CHECK(trim_white_space(trimmed) == trimmed, escaped(text));
}

}  // namespace

void fuzz_mantra_text(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = decode_utf8_strict(text).has_value();
  FUZZ_CHECK(is_valid_utf8(text) == valid, escaped(text));
  // Every mantra is checked UTF-8 before these steps run.
  if (!valid) return;
  check_trim(text);

  const SecretString normalized = normalize_nfkc(text);
  FUZZ_CHECK(decode_utf8_strict(normalized).has_value(), escaped(text));
  FUZZ_CHECK(normalize_nfkc(normalized) == normalized, escaped(text) + " -> " + escaped(normalized));
  // The derivation's own order: NFKC, then the trim.
  check_trim(normalized);
  const std::string_view key = trim_white_space(normalized);
  FUZZ_CHECK(normalize_nfkc(key) == key, escaped(text));
}

}  // namespace corvane::fuzz
