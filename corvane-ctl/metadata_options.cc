/*
 * Checks --expires and --note values while handing on the checker's error unchanged;
 * convert_expires returns the computed text, check_expires the words as typed, though both parse
 * against the current moment.
 */
#include "corvane-ctl/metadata_options.h"

#include "core/server_config/peer_metadata.h"

namespace corvane {

Result<std::string> convert_expires(std::string_view when) {
  auto expiry = parse_expiry_option(when, current_moment());
  if (!expiry) return std::unexpected(expiry.error());
  return std::move(expiry->text);
}

Result<std::string> check_expires(std::string_view when) {
  if (auto expiry = parse_expiry_option(when, current_moment()); !expiry) return std::unexpected(expiry.error());
  return std::string(when);
}

Result<std::string> convert_note(std::string_view note) {
  if (auto ok = check_note(note); !ok) return std::unexpected(ok.error());
  return std::string(note);
}

}  // namespace corvane
