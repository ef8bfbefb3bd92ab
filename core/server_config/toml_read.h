// Values of a TOML text as found there, for code that never sees the TOML
// library: each key present with the type its reader expects, absent, or of
// another type, and where its value lies in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

// Bytes [begin, end) of a text.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;

  size_t size() const { return end - begin; }
  std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
  bool operator==(const TextSpan&) const = default;
};

enum class Found : uint8_t {
  Absent,
  Present,   // with the expected type
  Mistyped,  // with another type
};

// One key's value.
template <class T>
struct Field {
  Found found = Found::Absent;
  // The value, when Present.
  T value{};
  // When Mistyped: the value as a reader would write it: a string between
  // double quotes (unescaped), "[...]" for an array, "{...}" for a table,
  // anything else as TOML writes it.
  std::string shown;
  // The value's own bytes (a string with its quotes), when Present or
  // Mistyped and the parser's position could be mapped onto the text.
  std::optional<TextSpan> span;

  bool present() const { return found == Found::Present; }
  const T* get() const { return present() ? &value : nullptr; }
};

// Whether two fields read the same, wherever they stand.
template <class T>
bool same_field(const Field<T>& a, const Field<T>& b) {
  return a.found == b.found && a.value == b.value && a.shown == b.shown;
}

enum class TomlType : uint8_t { String, Boolean };

struct TomlKey {
  std::string_view name;
  TomlType type;
};

// A key read by read_toml_table: `text` for a string key, `flag` for a
// boolean one.
struct TomlScalar {
  SecretString text;
  bool flag = false;
};

struct TomlTable {
  // Mistyped: the name holds something other than a table.
  Found found = Found::Absent;
  // One per key asked for, in that order.
  std::vector<Field<TomlScalar>> keys;
};

// Parses `text` and reads `keys` from its top-level table `table`. Fails only
// on text that is not TOML: `failure_message`, caused by the parser's
// description "{what} at line {l}, column {c}".
Result<TomlTable> read_toml_table(std::string_view text, std::string_view table, std::span<const TomlKey> keys,
                                  const std::string& failure_message);

}  // namespace corvane
