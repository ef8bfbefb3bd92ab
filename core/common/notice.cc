/*
 * Joins the whole line before a single write_all call, and ignores a failed write.
 */
#include "core/common/notice.h"

#include <unistd.h>

#include <string>

#include "core/common/write_all.h"

namespace corvane {

void notice(std::string_view text) {
  const std::string line = "⚠️ " + std::string(text) + "\n";
  (void)write_all(STDERR_FILENO, line);
}

}  // namespace corvane
