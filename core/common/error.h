// The error value every operation returns: a message and the chain of
// causes beneath it, outermost first.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

struct Error {
  std::string message;
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string msg, std::vector<std::string> chain = {})
      : message(std::move(msg)), causes(std::move(chain)) {}

  // A new error whose first cause is `inner` (and then inner's own causes).
  static Error wrap(std::string msg, const Error& inner);

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string msg, std::vector<std::string> causes = {}) {
  return std::unexpected(Error(std::move(msg), std::move(causes)));
}

// The error and its causes on one line ("message: cause: cause"), for a
// report line such as a "⚠️ " warning.
std::string one_line(const Error& error);

// The report program entry prints on standard error, ending in a newline.
std::string format_error_report(const Error& error);

}  // namespace corvane
