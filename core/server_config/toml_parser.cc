// The one compiled copy of the TOML parser (a shared toml++ costs start-up
// time on every run), and the depth check in front of it.
#define TOML_IMPLEMENTATION
#include "core/server_config/toml_parser.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Eight bytes of the text, the first one lowest.
uint64_t eight_bytes(std::string_view text, size_t at) {
  uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// The top bit of each byte of `word` that is `byte`. Bytes above a match may
// be marked too, never one below the first.
uint64_t bytes_equal(uint64_t word, char byte) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
  return (x - kOnes) & ~x & (kOnes << 7);
}

// Bytes that mean nothing to too_deep_at within a header, a key or after a
// value: all but the line feed, '#', quotes, brackets, braces, '.', '=' and ','.
constexpr std::array<bool, 256> kInert = [] {
  std::array<bool, 256> inert{};
  inert.fill(true);
  for (unsigned char c : std::string_view("\n#\"'[]{}.=,")) inert[c] = false;
  return inert;
}();

// Index of the last byte of the string that begins at `i`: its closing
// quote, or, when it is not closed, the byte before the line feed (the end
// of the text for a multi-line string).
size_t string_end(std::string_view text, size_t i) {
  const char quote = text[i];
  const bool escapes = quote == '"';
  if (text.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''")) {
    // Up to two quotes may stand right before the closing three.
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
  for (size_t j = i + 1; j < text.size(); ++j) {
    // Eight bytes at a time up to the first that may end the string.
    while (j + 8 <= text.size()) {
      const uint64_t word = eight_bytes(text, j);
      const uint64_t stops =
          bytes_equal(word, '\n') | bytes_equal(word, quote) | (escapes ? bytes_equal(word, '\\') : 0);
      if (stops != 0) {
        j += static_cast<size_t>(std::countr_zero(stops)) / 8;
        break;
      }
      j += 8;
    }
    if (j == text.size()) break;
    if (text[j] == '\n') return j - 1;
    if (escapes && text[j] == '\\' && j + 1 < text.size() && text[j + 1] != '\n')
      ++j;
    else if (text[j] == quote)
      return j;
  }
  return text.size() - 1;
}

// Where a text first nests deeper than kMaxTomlDepth, as a byte offset.
// Only the lexical structure is followed (strings, comments, headers, keys,
// brackets, '=' and ','), the way the parser reads a valid document; text
// that is not valid is left to the parser, which stops at its first fault.
std::optional<size_t> too_deep_at(std::string_view text) {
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
  std::vector<Open> open;
  Mode mode = Mode::kLineStart;
  int table_depth = 0;  // of the table the last header opened
  int depth = 0;        // of the deepest table the current key or header names
  int slot = 0;         // of a value that begins here
  // After '{' or ',' the next key, or value, of the innermost container.
  auto next_item = [&] {
    if (open.empty()) {
      mode = Mode::kAfter;
    } else if (open.back().table) {
      mode = Mode::kKey;
      depth = open.back().depth;
    } else {
      mode = Mode::kValue;
      slot = open.back().depth + 1;
    }
  };
  for (size_t i = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0; i < text.size(); ++i) {
    if (mode == Mode::kHeader || mode == Mode::kKey || mode == Mode::kAfter) {
      while (i < text.size() && kInert[static_cast<unsigned char>(text[i])]) ++i;
      if (i == text.size()) break;
    }
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '\n') {
      if (open.empty()) mode = Mode::kLineStart;
      continue;
    }
    if (c == '#') {
      i = text.find('\n', i);
      if (i == std::string_view::npos) break;
      --i;
      continue;
    }
    if (mode == Mode::kLineStart) {
      if (c == '[') {
        mode = Mode::kHeader;
        depth = 0;
        if (i + 1 < text.size() && text[i + 1] == '[') ++i;
        continue;
      }
      mode = Mode::kKey;
      depth = table_depth;
    }
    switch (mode) {
      case Mode::kLineStart:
        break;
      case Mode::kHeader:
      case Mode::kKey:
        // Each segment before a dot names a table, and so does the last
        // one of a header.
        if (c == '.' || (mode == Mode::kHeader && c == ']')) {
          if (++depth > kMaxTomlDepth) return i;
          if (c == ']') {
            table_depth = depth;
            mode = Mode::kAfter;
          }
        } else if (mode == Mode::kKey && c == '=') {
          mode = Mode::kValue;
          slot = depth + 1;
        } else if (mode == Mode::kKey && c == '}' && !open.empty()) {
          open.pop_back();
          mode = Mode::kAfter;
        } else if (c == '"' || c == '\'') {
          i = string_end(text, i);
        }
        break;
      case Mode::kValue:
        if (c == '[' || c == '{') {
          if (slot > kMaxTomlDepth) return i;
          open.push_back({c == '{', slot});
          next_item();
          break;
        }
        mode = Mode::kAfter;
        [[fallthrough]];
      case Mode::kAfter:
        if (c == ',') {
          next_item();
        } else if ((c == ']' || c == '}') && !open.empty()) {
          open.pop_back();
          mode = Mode::kAfter;
        } else if (c == '"' || c == '\'') {
          i = string_end(text, i);
        }
        break;
    }
  }
  return std::nullopt;
}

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

// Whether the library's own reader takes the whole text (after a
// byte-order mark) without a decoding error: its UTF-8 decoder accepts
// every sequence and none is cut off at the end.
bool decodes_whole(std::string_view text) {
  toml::impl::utf8_decoder decoder;
  size_t i = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (i < text.size()) {
    // ASCII bytes between sequences 32 at a time, then eight.
    if (decoder.has_code_point() && i + 32 <= text.size() &&
        ((eight_bytes(text, i) | eight_bytes(text, i + 8) | eight_bytes(text, i + 16) | eight_bytes(text, i + 24)) &
         kHighBits) == 0) {
      i += 32;
      continue;
    }
    if (decoder.has_code_point() && i + 8 <= text.size() && (eight_bytes(text, i) & kHighBits) == 0) {
      i += 8;
      continue;
    }
    decoder(text[i++]);
    if (decoder.error()) return false;
  }
  return decoder.has_code_point();
}

// The code points of a text that decodes_whole accepts, one at a time, with
// the positions the library's reader gives them. That reader decodes blocks
// of 32 into a buffer it clears first, which costs more than the parse of a
// long file needs; this one decodes each code point when it is asked for.
// (The reader interface and do_parse are the library's internals, in the
// unnamed namespace of the implementation compiled above.)
class TextReader final : public ::utf8_reader_interface {
 public:
  explicit TextReader(std::string_view text)
      : at_(text.data() + (text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0)),
        end_(text.data() + text.size()) {
    // Column 0 before the first code point: stepping over it gives (1, 1).
    current_.position = {1, 0};
  }

  const toml::source_path_ptr& source_path() const noexcept override { return path_; }

  const ::utf8_codepoint* read_next() noexcept override {
    if (at_ == end_) return nullptr;
    const char first = *at_;
    if (static_cast<unsigned char>(first) >= 0x80) return read_sequence();
    step();
    current_.value = static_cast<char32_t>(first);
    const uint32_t bytes = static_cast<unsigned char>(first);
    std::memcpy(current_.bytes, &bytes, sizeof bytes);
    current_.count = 1;
    ++at_;
    return &current_;
  }

  bool peek_eof() const noexcept override { return at_ == end_; }

 private:
  // From the position of the code point handed out last to the next one's.
  void step() noexcept {
    if (current_.value == U'\n') {
      ++current_.position.line;
      current_.position.column = 1;
    } else {
      ++current_.position.column;
    }
  }

  // A code point of more than one byte (rare in server.toml).
  [[gnu::noinline]] const ::utf8_codepoint* read_sequence() noexcept {
    step();
    std::memset(current_.bytes, 0, sizeof current_.bytes);
    toml::impl::utf8_decoder decoder;
    size_t count = 0;
    do {
      current_.bytes[count] = at_[count];
      decoder(at_[count]);
      ++count;
    } while (!decoder.has_code_point());
    current_.value = decoder.codepoint;
    current_.count = count;
    at_ += count;
    return &current_;
  }

  const char* at_;
  const char* end_;
  ::utf8_codepoint current_{};
  toml::source_path_ptr path_;
};

}  // namespace

toml::table parse_toml_within_depth(std::string_view text) {
  if (const auto at = too_deep_at(text)) {
    const std::string what =
        "tables and arrays nested deeper than " + std::to_string(kMaxTomlDepth) + " levels";
    throw toml::parse_error(what.c_str(), position_of(text, *at));
  }
  // Text the library's reader would refuse goes to it, so that it reports
  // the fault as it always has.
  if (!decodes_whole(text)) return toml::parse(text);
  return ::do_parse(TextReader(text));
}

}  // namespace corvane
