/*
 * Mounts in the constructor and detaches in the destructor, but only if the mount had succeeded.
 */
#include "tests/support/bind_mount.h"

#include <sys/mount.h>

namespace corvane::testing {

BindMount::BindMount(const std::string& from, const std::string& to) : path(to) {
  ok = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BindMount::~BindMount() {
  if (ok) ::umount2(path.c_str(), MNT_DETACH);
}

}  // namespace corvane::testing
