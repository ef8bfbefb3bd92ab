// A line for the operator about the directory rather than the command's
// own work (a step of an earlier change that could not be settled): it
// goes to standard error, so that a command's JSON output stays whole.
#pragma once

#include <string_view>

namespace corvane {

// Writes "⚠️ " + `text` + a line feed to standard error; `text` is shown as
// given (escape it for display first).
void notice(std::string_view text);

}  // namespace corvane
