// Everything meant for the user goes through here to standard output.
#pragma once

#include <string_view>

namespace corvane {

// Writes `text` and a line feed in one call, without copying the text. A
// failed write (a closed pipe, a full disk) stops the process with a message
// naming the error.
void print_line(std::string_view text);

// While one is alive, print_line writes to standard error: a command whose
// standard output is one JSON document sends its other lines there.
class LinesToStandardError {
 public:
  LinesToStandardError();
  ~LinesToStandardError();
  LinesToStandardError(const LinesToStandardError&) = delete;
  LinesToStandardError& operator=(const LinesToStandardError&) = delete;

 private:
  int previous_;
};

}  // namespace corvane
