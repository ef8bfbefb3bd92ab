// The strict tar reader of backups: whatever it accepts, written again by
// the writer, reads back as the same members.
#include "core/backup/tar.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

void fuzz_tar(const uint8_t* data, size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  auto members = read_tar(archive, 1 << 20);
  if (!members) return;
  size_t total = 0;
  for (const TarMember& m : *members) total += m.content.size();
  FUZZ_CHECK(total <= (1u << 20), "over the limit");
  auto again = read_tar(write_tar(*members).view(), 1 << 20);
  FUZZ_CHECK(again.has_value(), "its own archive does not read");
  FUZZ_CHECK(again->size() == members->size(), "members lost");
  for (size_t i = 0; i < members->size(); ++i) {
    FUZZ_CHECK((*again)[i].name == (*members)[i].name, (*members)[i].name);
    FUZZ_CHECK((*again)[i].content == (*members)[i].content, (*members)[i].name);
  }
}

}  // namespace corvane::fuzz
