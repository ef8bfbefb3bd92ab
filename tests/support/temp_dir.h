// A fresh directory under $TMPDIR, removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace corvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& content, int mode = 0644) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  int mode(const std::string& name) const;  // permission bits
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

}  // namespace corvane::testing
