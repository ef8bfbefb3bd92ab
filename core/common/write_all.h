// Writing a whole buffer to a descriptor.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace corvane {

// Writes all of `data`, again after a short write or an interrupted one
// (EINTR). False when a write fails; errno then tells why.
bool write_all(int fd, std::string_view data);

// The same at byte `offset` of the file on (pwrite), whatever the
// descriptor's own offset.
bool write_all_at(int fd, std::string_view data, off_t offset);

}  // namespace corvane
