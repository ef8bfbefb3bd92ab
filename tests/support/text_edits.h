// Edits that turn one test input into another.
#pragma once

#include <string>

namespace corvane::testing {

// `text` with Windows line ends: a carriage return before every line feed.
std::string crlf(const std::string& text);

// `text` with its ASCII letters in upper case.
std::string upper(std::string text);

}  // namespace corvane::testing
