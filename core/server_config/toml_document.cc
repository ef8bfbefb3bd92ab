/*
 * Wraps toml++ so that string values are wiped when a parsed document goes away, and turns its
 * nodes into fields that carry a verdict and a place in the text. parse_toml yields the document,
 * TextPositions is built over the same text, and the *_field functions combine a node with those
 * positions. read_toml_table runs that whole path for one named table. The text must outlive the
 * TextPositions, which keeps a view of it.
 */
#include "core/server_config/toml_document.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <utility>

#include "core/common/escape.h"
#include "core/common/secret.h"
#include "core/common/text.h"

namespace corvane {

namespace {

// Descends through tables and arrays so that string values at any depth are reached; a number,
// boolean or date is left alone.
void wipe_strings(toml::node& node) noexcept {
  if (auto* text = node.as_string()) {
    wipe_string(text->get());
  } else if (auto* table = node.as_table()) {
    for (auto&& [key, value] : *table) wipe_strings(value);
  } else if (auto* array = node.as_array()) {
    for (toml::node& element : *array) wipe_strings(element);
  }
}

}  // namespace

TomlDocument::TomlDocument(TomlDocument&& o) noexcept : root_(std::move(o.root_)) {}

TomlDocument& TomlDocument::operator=(TomlDocument&& o) noexcept {
  // The old strings are wiped before the assignment releases them, and the self check keeps a
  // document from wiping its own content.
  if (this != &o) {
    wipe();
    root_ = std::move(o.root_);
  }
  return *this;
}

TomlDocument::~TomlDocument() { wipe(); }

void TomlDocument::wipe() noexcept { wipe_strings(root_); }

Result<TomlDocument> parse_toml(std::string_view text, const std::string& failure_message) {
  TomlDocument document;
  auto parsed = parse_toml_within_depth(text);
  if (!parsed) return fail(failure_message, {parsed.error().message});
  document.root_ = std::move(*parsed);
  return document;
}

TextPositions::TextPositions(std::string_view text) : text_(text) {
  // Line 1 begins after a byte-order mark.
  line_starts_.push_back(text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    line_starts_.push_back(at + 1);
  // Walks back to just after the last non-ASCII byte. From there to the end, columns equal bytes,
  // and for a text of pure ASCII this is 0.
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) < 0x80) --end;
  ascii_from_ = end;
}

std::optional<size_t> TextPositions::offset_in_line(const toml::source_position& at) const {
  if (at.line < 1 || at.line > line_starts_.size()) return std::nullopt;
  size_t pos = line_starts_[at.line - 1];
  // Where the line up to the column is ASCII, a column is a byte count.
  const size_t line_end = at.line < line_starts_.size() ? line_starts_[at.line] - 1 : text_.size();
  if (at.column >= 1 && pos + (at.column - 1) <= line_end &&
      (pos >= ascii_from_ || is_ascii(text_.substr(pos, at.column - 1))))
    return pos + (at.column - 1);
  // Each step passes one character: its first byte, then any continuation bytes of the form
  // 10xxxxxx. For column 4 of "é" = 1 at the start of the text, pos goes 0, 1, 3, 4, as the é
  // takes two bytes.
  for (toml::source_index column = 1; column < at.column; ++column) {
    // A column past the end of the line has no offset; one just behind its last character does.
    if (pos >= text_.size() || text_[pos] == '\n') return std::nullopt;
    ++pos;
    while (pos < text_.size() && (static_cast<unsigned char>(text_[pos]) & 0xC0) == 0x80) ++pos;
  }
  return pos;
}

std::string shown_value(const toml::node& node) {
  if (const auto* text = node.as_string()) return "\"" + text->get() + "\"";
  if (node.is_array()) return "[...]";
  if (node.is_table()) return "{...}";
  std::ostringstream os;
  node.visit([&](const auto& v) { os << v; });
  return os.str();
}

Field<std::string> string_field(const toml::node* node, const TextPositions& positions) {
  return read_field<std::string>(node, positions, [](const toml::node& n) -> std::optional<std::string> {
    if (const auto* s = n.as_string()) return s->get();
    return std::nullopt;
  });
}

// The value is copied; the node's own copy is wiped with its document.
Field<SecretString> secret_field(const toml::node* node, const TextPositions& positions) {
  return read_field<SecretString>(node, positions, [](const toml::node& n) -> std::optional<SecretString> {
    if (const auto* s = n.as_string()) return SecretString(std::string_view(s->get()));
    return std::nullopt;
  });
}

Field<int64_t> integer_field(const toml::node* node, const TextPositions& positions) {
  return read_field<int64_t>(node, positions, [](const toml::node& n) -> std::optional<int64_t> {
    if (const auto* i = n.as_integer()) return i->get();
    return std::nullopt;
  });
}

Field<bool> boolean_field(const toml::node* node, const TextPositions& positions) {
  return read_field<bool>(node, positions, [](const toml::node& n) -> std::optional<bool> {
    if (const auto* b = n.as_boolean()) return b->get();
    return std::nullopt;
  });
}

Field<std::vector<std::string>> strings_field(const toml::node* node, const TextPositions& positions) {
  return read_field<std::vector<std::string>>(
      node, positions, [](const toml::node& n) -> std::optional<std::vector<std::string>> {
        const auto* list = n.as_array();
        if (list == nullptr) return std::nullopt;
        // One element of another type rejects the whole list, so ["a", 1] gives no value, while an
        // empty array gives an empty list.
        std::vector<std::string> texts;
        for (const toml::node& element : *list) {
          const auto* s = element.as_string();
          if (s == nullptr) return std::nullopt;
          texts.push_back(s->get());
        }
        return texts;
      });
}

Result<TomlTable> read_toml_table(std::string_view text, std::string_view table, std::span<const TomlKey> keys,
                                  const std::string& failure_message) {
  auto document = parse_toml(text, failure_message);
  if (!document) return std::unexpected(document.error());
  const TextPositions positions(text);
  TomlTable result;
  // get looks up a single key, so a dotted name is not followed as a path.
  const toml::node* node = document->root().get(table);
  // result.keys stays empty when the table is missing or is no table, so callers check found
  // before indexing.
  if (node == nullptr) return result;
  const toml::table* found = node->as_table();
  if (found == nullptr) {
    result.found = Found::Mistyped;
    return result;
  }
  result.found = Found::Present;
  // Adds one field for each requested key, absent ones included, so keys[i] and result.keys[i]
  // belong together.
  for (const TomlKey& key : keys) {
    const toml::node* value = found->get(key.name);
    if (key.type == TomlType::String) {
      result.keys.push_back(read_field<TomlScalar>(value, positions, [](const toml::node& n) -> std::optional<TomlScalar> {
        if (const auto* s = n.as_string()) return TomlScalar{SecretString(std::string_view(s->get()))};
        return std::nullopt;
      }));
    } else {
      result.keys.push_back(read_field<TomlScalar>(value, positions, [](const toml::node& n) -> std::optional<TomlScalar> {
        if (const auto* b = n.as_boolean()) return TomlScalar{{}, b->get()};
        return std::nullopt;
      }));
    }
  }
  return result;
}

}  // namespace corvane
