// A response body as text.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The charset parameter of a Content-Type value, lower-cased; "" when the
// value names none.
std::string charset_of(std::string_view content_type);

// `body` decoded from the charset that `content_type` names into UTF-8.
// UTF-8 is used when it names none or one this system does not know; every
// byte that does not decode becomes U+FFFD. Nothing is trimmed.
std::string body_text(std::string_view body, std::string_view content_type);

}  // namespace corvane
