// The last step of every edit of server.toml before it may be written: the
// edited text, parsed again, must read exactly the values the writer meant,
// server values and every entry (its expiry and note included), wherever
// the bytes moved.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/common/error.h"
#include "core/common/secret.h"
#include "core/server_config/server_document.h"

namespace corvane {

// Writers that need the whole file to load ask for it; revocations and
// metadata edits work on a file that only parses.
enum class MustLoad : bool { No, Yes };

// `edited` (absent when the edit could not be made) read back against
// `expected`: the text is returned when it parses (and, with MustLoad::Yes,
// loads) and reads the values of `expected`; else "Editing {config_path}
// failed; nothing was written", with the parser's or loader's reason.
Result<SecretString> read_back(const std::string& config_path, std::optional<SecretString> edited,
                               const ServerDocument& expected, MustLoad must_load);

// `field` holding `value`, as a read of the edited text would give it.
template <class T>
Field<T> with_value(Field<T> field, T value) {
  field.found = Found::Present;
  field.value = std::move(value);
  field.shown.clear();
  return field;
}

// Whether two records, or two documents, read the same values (not at the
// same places). An expiry compares as written, a metadata problem by its
// presence alone: its text names a line, which an edit above it moves.
bool same_values(const PeerRecord& a, const PeerRecord& b);
bool same_values(const ServerDocument& a, const ServerDocument& b);

}  // namespace corvane
