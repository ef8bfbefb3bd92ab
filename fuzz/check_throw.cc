/*
 * Turns a failed property check into a std::logic_error whose text carries the place, condition
 * and detail.
 */
#include <stdexcept>

#include "fuzz/check.h"

namespace corvane::fuzz {

void check_failed(const char* condition, const char* file, int line, const std::string& detail) {
  throw std::logic_error(std::string(file) + ":" + std::to_string(line) + ": property failed: " + condition +
                         "\n" + detail);
}

}  // namespace corvane::fuzz
