// Writing a whole buffer to a descriptor.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "core/common/error.h"

namespace corvane {

// Writes all of `data`, again after a short write or an interrupted one
// (EINTR). The error is the OS description of the write that failed.
Result<void> write_all(int fd, std::string_view data);

// The same at byte `offset` of the file on (pwrite), whatever the
// descriptor's own offset.
Result<void> write_all_at(int fd, std::string_view data, off_t offset);

}  // namespace corvane
