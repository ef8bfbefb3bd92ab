// One file or directory bind-mounted over another for as long as the object
// lives. Mounting needs privilege: a test that finds `ok` false skips.
#pragma once

#include <string>

namespace corvane::testing {

struct BindMount {
  BindMount(const std::string& from, const std::string& to);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  std::string path;
  bool ok = false;  // errno still tells why not
};

}  // namespace corvane::testing
