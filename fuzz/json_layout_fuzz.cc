// status and peers bodies: what the reader accepts, the printer lays out as
// JSON that reads back to the same value and prints the same way again;
// what it refuses gets a description that is valid UTF-8.
#include "corvane-ctl/json_layout.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

namespace {

bool same_value(const nlohmann::json& a, const nlohmann::json& b);

bool same_members(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (a.is_object() && ia.key() != ib.key()) return false;
    if (!same_value(ia.value(), ib.value())) return false;
  }
  return true;
}

// Equality that also tells 2 from 2.0: a number must keep its kind.
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  const bool a_float = a.is_number_float(), b_float = b.is_number_float();
  if (a_float != b_float) return false;
  if (a.is_structured() || b.is_structured()) return a.type() == b.type() && same_members(a, b);
  return a == b;
}

}  // namespace

void fuzz_json_layout(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = parse_json_value(text);
  if (!value) {
    FUZZ_CHECK(decode_utf8_strict(value.error().message).has_value(), escaped(text));
    FUZZ_CHECK(!value.error().message.empty(), escaped(text));
    return;
  }
  const std::string printed = json_layout(*value);
  FUZZ_CHECK(decode_utf8_strict(printed).has_value(), escaped(text));
  FUZZ_CHECK(printed.empty() || printed.back() != '\n', escaped(text));
  const auto again = parse_json_value(printed);
  FUZZ_CHECK(again.has_value(), escaped(text) + " printed " + escaped(printed) + ": " +
                                    (again ? std::string() : again.error().message));
  FUZZ_CHECK(same_value(*value, *again), escaped(text) + " printed " + escaped(printed));
  FUZZ_CHECK(json_layout(*again) == printed, escaped(text) + " printed " + escaped(printed));
}

}  // namespace corvane::fuzz
