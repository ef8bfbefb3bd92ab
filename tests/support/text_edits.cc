/*
 * Builds altered copies of test input, character by character.
 */
#include "tests/support/text_edits.h"

#include <cctype>

namespace corvane::testing {

std::string crlf(const std::string& text) {
  std::string out;
  // An existing "\r\n" becomes "\r\r\n".
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string upper(std::string text) {
  // toupper is undefined for negative char values, hence the cast.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace corvane::testing
