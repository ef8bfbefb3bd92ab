// The tar archive inside a backup: written as POSIX ustar (a pax header
// for a name longer than 100 bytes), and read strictly: regular files only,
// in ustar, pax or GNU tar's default format. Anything else in an archive is
// refused rather than skipped, so nothing is restored that was not checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/secret.h"

namespace corvane {

struct TarMember {
  std::string name;  // as found, a pax path or GNU long name applied
  SecretString content;
  int64_t mtime = 0;  // seconds since the epoch
};

// The archive of `members`, each a regular file 0600 owned by uid and gid
// 0, ending in the two zero blocks.
SecretString write_tar(const std::vector<TarMember>& members);

// The members of `archive`, in order. Refuses links, directories, devices,
// FIFOs and every other member type, a header whose checksum is wrong, an
// archive without its end, and contents over `max_total` bytes in all.
Result<std::vector<TarMember>> read_tar(std::string_view archive, size_t max_total);

}  // namespace corvane
