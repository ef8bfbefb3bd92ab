// --expires and --note, shared by the commands that set an entry's expiry
// or note: their values checked while the command line is parsed.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"

namespace corvane {

// The expiry as it is to be written, counted from this moment.
Result<std::string> convert_expires(std::string_view when);
// The expiry as given, once convert_expires would take it: add-client
// --if-missing must know whether it was counted from now (Nd / Nh).
Result<std::string> check_expires(std::string_view when);
// The note as given, when it may stand in server.toml.
Result<std::string> convert_note(std::string_view note);

inline constexpr const char* kExpiresHelp =
    "Access ends: YYYY-MM-DD (through that day, UTC), an RFC 3339 date-time, or Nd / Nh from now";
inline constexpr const char* kNoteHelp = "A note on the client, kept in server.toml (empty: none)";

}  // namespace corvane
