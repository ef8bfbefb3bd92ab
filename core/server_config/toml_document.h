// The one place that parses TOML text, for the readers in this folder: the
// parse with its error message, positions mapped onto bytes, and values
// read into the library-free records of toml_read.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/server_config/toml_parser.h"
#include "core/server_config/toml_read.h"

namespace corvane {

// A parsed document. A TOML text may hold private keys, so every string
// value is wiped before the document is released.
class TomlDocument {
 public:
  TomlDocument() = default;
  TomlDocument(TomlDocument&& o) noexcept;
  TomlDocument& operator=(TomlDocument&& o) noexcept;
  ~TomlDocument();

  const toml::table& root() const { return root_; }

 private:
  friend Result<TomlDocument> parse_toml(std::string_view text, const std::string& failure_message);
  void wipe() noexcept;
  toml::table root_;
};

// Fails with `failure_message`, caused by "{description} at line {l},
// column {c}" (1-based, as an editor shows them).
Result<TomlDocument> parse_toml(std::string_view text, const std::string& failure_message);

// Byte offsets of the parser's positions in the text it parsed.
class TextPositions {
 public:
  explicit TextPositions(std::string_view text);
  // A 1-based line and a 1-based column counted in code points (after a
  // leading byte-order mark on line 1); none when it lies outside the text.
  std::optional<size_t> offset(const toml::source_position& at) const {
    // Inline for a line that begins after the last non-ASCII byte (most
    // of them): there a column is a byte count.
    if (at.line >= 1 && at.line <= line_starts_.size() && at.column >= 1) {
      const size_t start = line_starts_[at.line - 1];
      const size_t end = at.line < line_starts_.size() ? line_starts_[at.line] - 1 : text_.size();
      if (start >= ascii_from_ && start + (at.column - 1) <= end) return start + (at.column - 1);
    }
    return offset_in_line(at);
  }
  std::optional<TextSpan> span(const toml::source_region& region) const {
    const auto begin = offset(region.begin);
    const auto end = offset(region.end);
    if (!begin || !end || *end < *begin) return std::nullopt;
    return TextSpan{*begin, *end};
  }
  std::string_view text() const { return text_; }

 private:
  std::optional<size_t> offset_in_line(const toml::source_position& at) const;

  std::string_view text_;
  // Where each line begins (line 1 after a byte-order mark).
  std::vector<size_t> line_starts_;
  // Where the text's last non-ASCII byte ends: after it a column is a byte
  // count.
  size_t ascii_from_ = 0;
};

// The value as Field::shown describes it.
std::string shown_value(const toml::node& node);

// `node` (null when the key is absent) read as a field: Present when `read`
// gives a value, Mistyped otherwise.
template <class T, class Read>
Field<T> read_field(const toml::node* node, const TextPositions& positions, Read read) {
  Field<T> field;
  if (node == nullptr) return field;
  field.span = positions.span(node->source());
  if (std::optional<T> value = read(*node)) {
    field.found = Found::Present;
    field.value = std::move(*value);
  } else {
    field.found = Found::Mistyped;
    field.shown = shown_value(*node);
  }
  return field;
}

Field<std::string> string_field(const toml::node* node, const TextPositions& positions);
Field<SecretString> secret_field(const toml::node* node, const TextPositions& positions);
Field<int64_t> integer_field(const toml::node* node, const TextPositions& positions);
Field<bool> boolean_field(const toml::node* node, const TextPositions& positions);
// Present for an array of strings only.
Field<std::vector<std::string>> strings_field(const toml::node* node, const TextPositions& positions);

}  // namespace corvane
