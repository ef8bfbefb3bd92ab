// How a status code is printed: the code and a phrase from a fixed list,
// never the reason phrase the server sent.
#pragma once

#include <string>

namespace corvane {

// "404 Not Found"; "599 <unknown status code>" for codes without a phrase.
// Success codes have none: they are never printed.
std::string status_text(int code);

}  // namespace corvane
