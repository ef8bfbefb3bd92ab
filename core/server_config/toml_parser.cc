// The one compiled copy of the TOML parser (a shared toml++ costs start-up
// time on every run), and the depth check in front of it.
#define TOML_IMPLEMENTATION
#include "core/server_config/toml_parser.h"

#include <array>
#include <optional>

#include "core/common/escape.h"
#include <string>
#include <vector>

namespace corvane {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Bytes that mean nothing to the depth scan within a header, a key or after
// a value: all but the line feed, '#', quotes, brackets, braces, '.', '=' and ','.
constexpr std::array<bool, 256> kInert = [] {
  std::array<bool, 256> inert{};
  inert.fill(true);
  for (unsigned char c : std::string_view("\n#\"'[]{}.=,")) inert[c] = false;
  return inert;
}();

// Index of the last byte of a multi-line string that begins at `i`: the last
// of its closing quotes (up to two may stand right before the closing
// three), or the end of the text when it is not closed.
size_t multi_line_string_end(std::string_view text, size_t i) {
  const char quote = text[i];
  const bool escapes = quote == '"';
  for (size_t j = i + 3; j < text.size(); ++j) {
    if (escapes && text[j] == '\\') {
      ++j;
    } else if (text[j] == quote) {
      size_t run = 1;
      while (j + run < text.size() && text[j + run] == quote) ++run;
      if (run >= 3) return j + run - 1;
      j += run - 1;
    }
  }
  return text.size() - 1;
}

// Index of the last byte of the string that begins at `i`: its closing
// quote, or, when it is not closed, the byte before the line feed (the end
// of the text for a multi-line string).
size_t string_end(std::string_view text, size_t i) {
  const char quote = text[i];
  if (text.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''")) return multi_line_string_end(text, i);
  const bool escapes = quote == '"';
  for (size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] == '\n') return j - 1;
    if (escapes && text[j] == '\\' && j + 1 < text.size() && text[j + 1] != '\n')
      ++j;
    else if (text[j] == quote)
      return j;
  }
  return text.size() - 1;
}

// Follows the lexical structure of a text (strings, comments, headers, keys,
// brackets, '=' and ','), the way the parser reads a valid document, to find
// where it first nests deeper than kMaxTomlDepth. Text that is not valid is
// left to the parser, which stops at its first fault.
class DepthScan {
 public:
  explicit DepthScan(std::string_view text) : text_(text) {}

  // The byte offset where the text goes too deep, if it does.
  std::optional<size_t> too_deep_at() {
    for (i_ = text_.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0; i_ < text_.size(); ++i_) {
      if (mode_ == Mode::kHeader || mode_ == Mode::kKey || mode_ == Mode::kAfter) {
        while (i_ < text_.size() && kInert[static_cast<unsigned char>(text_[i_])]) ++i_;
        if (i_ == text_.size()) break;
      }
      const char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\r') continue;
      if (c == '\n') {
        if (open_.empty()) mode_ = Mode::kLineStart;
        continue;
      }
      if (c == '#') {
        i_ = text_.find('\n', i_);
        if (i_ == std::string_view::npos) break;
        --i_;
        continue;
      }
      if (mode_ == Mode::kLineStart && start_line(c)) continue;
      if (!step(c)) return i_;
    }
    return std::nullopt;
  }

 private:
  enum class Mode {
    kLineStart,  // top level, at the start of a line
    kHeader,     // inside a table header
    kKey,        // reading a key, up to its '='
    kValue,      // where a value begins
    kAfter,      // after a value or header, up to ',', a closing bracket or the line's end
  };
  struct Open {
    bool table;  // an inline table, else an array
    int depth;
  };

  // A line at the top level begins a header (true: its bracket is taken) or
  // a key.
  bool start_line(char c) {
    if (c == '[') {
      mode_ = Mode::kHeader;
      depth_ = 0;
      if (i_ + 1 < text_.size() && text_[i_ + 1] == '[') ++i_;
      return true;
    }
    mode_ = Mode::kKey;
    depth_ = table_depth_;
    return false;
  }

  // After '{' or ',' the next key, or value, of the innermost container.
  void next_item() {
    if (open_.empty()) {
      mode_ = Mode::kAfter;
    } else if (open_.back().table) {
      mode_ = Mode::kKey;
      depth_ = open_.back().depth;
    } else {
      mode_ = Mode::kValue;
      slot_ = open_.back().depth + 1;
    }
  }

  // One significant byte; false where it nests too deep.
  bool step(char c) {
    switch (mode_) {
      case Mode::kLineStart:
        return true;
      case Mode::kHeader:
      case Mode::kKey:
        return name(c);
      case Mode::kValue:
        if (c == '[' || c == '{') {
          if (slot_ > kMaxTomlDepth) return false;
          open_.push_back({c == '{', slot_});
          next_item();
          return true;
        }
        mode_ = Mode::kAfter;
        after_value(c);
        return true;
      case Mode::kAfter:
        after_value(c);
        return true;
    }
    return true;
  }

  // Within a header or key: each segment before a dot names a table, and so
  // does the last one of a header.
  bool name(char c) {
    if (c == '.' || (mode_ == Mode::kHeader && c == ']')) {
      if (++depth_ > kMaxTomlDepth) return false;
      if (c == ']') {
        table_depth_ = depth_;
        mode_ = Mode::kAfter;
      }
    } else if (mode_ == Mode::kKey && c == '=') {
      mode_ = Mode::kValue;
      slot_ = depth_ + 1;
    } else if (mode_ == Mode::kKey && c == '}' && !open_.empty()) {
      open_.pop_back();
      mode_ = Mode::kAfter;
    } else if (c == '"' || c == '\'') {
      i_ = string_end(text_, i_);
    }
    return true;
  }

  void after_value(char c) {
    if (c == ',') {
      next_item();
    } else if ((c == ']' || c == '}') && !open_.empty()) {
      open_.pop_back();
      mode_ = Mode::kAfter;
    } else if (c == '"' || c == '\'') {
      i_ = string_end(text_, i_);
    }
  }

  std::string_view text_;
  size_t i_ = 0;
  std::vector<Open> open_;
  Mode mode_ = Mode::kLineStart;
  int table_depth_ = 0;  // of the table the last header opened
  int depth_ = 0;        // of the deepest table the current key or header names
  int slot_ = 0;         // of a value that begins here
};

// The parser's position of a byte offset: 1-based line, and 1-based column
// counted in code points (after a byte-order mark on line 1).
toml::source_position position_of(std::string_view text, size_t offset) {
  toml::source_position at{1, 1};
  for (size_t i = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

// "{what} at line {l}, column {c}", the parser's words shown as the
// terminal may show them (it quotes keys from the file as they are).
Error failure(std::string_view what, toml::source_position at) {
  return Error(escaped(what, EscapeStyle::Display) + " at line " + std::to_string(at.line) + ", column " +
               std::to_string(at.column));
}

}  // namespace

Result<toml::table> parse_toml_within_depth(std::string_view text) {
  if (const auto at = DepthScan(text).too_deep_at())
    return std::unexpected(failure(
        "tables and arrays nested deeper than " + std::to_string(kMaxTomlDepth) + " levels", position_of(text, *at)));
  // The library reports invalid text by throwing: caught here, at its edge.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(failure(e.description(), e.source().begin));
  }
}

}  // namespace corvane
