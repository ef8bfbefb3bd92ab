// The age header reader: an accepted header lies within the input, has a
// stanza, and its MAC input ends right before the MAC line's space.
#include "core/backup/age_file.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

void fuzz_age_header(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  auto header = parse_age_header(file);
  if (!header) return;
  FUZZ_CHECK(!header->stanzas.empty(), "no stanza");
  FUZZ_CHECK(header->payload_start <= file.size(), "payload outside the input");
  FUZZ_CHECK(file.substr(header->mac_input_end - 3, 4) == "--- ", "MAC input does not end at ---");
  for (const AgeStanza& stanza : header->stanzas) FUZZ_CHECK(!stanza.args.empty(), "a stanza without arguments");
}

}  // namespace corvane::fuzz
