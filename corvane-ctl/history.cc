/*
 * Reads the journal that belongs to a server config and prints its changes, as an aligned table or
 * as a JSON array of the stored lines. run_history picks one callback for the output form;
 * read_journal hands it the lines, and it filters them by time and peer before adding to the
 * output. Printing starts only once read_journal has returned, and a break in the journal is
 * reported last. change_text words one change for the last column, through helpers that escape
 * what comes from the file.
 */
#include "corvane-ctl/history.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/escape.h"
#include "core/journal/journal.h"
#include "core/server_config/peer_metadata.h"
#include "corvane-ctl/console.h"
#include "corvane-ctl/table.h"

namespace corvane {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kArrow = " \u2192 ";
constexpr std::string_view kEllipsis = "\u2026";

// The journal is a file anyone with write access to the directory may
// edit: none of its text reaches the terminal unescaped.
std::string printable(std::string_view text) { return escaped(text, EscapeStyle::Display); }

// Null means the key is absent; a key holding JSON null gives a pointer to that null. change_text
// needs the difference: `expires` present but null is a change to "never". The pointer is into
// `change` and lives no longer than it.
const json* member(const json& change, const char* key) {
  auto it = change.find(key);
  return it == change.end() ? nullptr : &*it;
}

bool is_given(const json* value) { return value && !value->is_null(); }

// A member as the table shows it: text escaped, a number as written,
// `none` when null or absent, and "?" for what no writer records.
std::string shown(const json& change, const char* key, std::string_view none = "?") {
  const json* value = member(change, key);
  if (!is_given(value)) return std::string(none);
  if (value->is_string()) return printable(value->get_ref<const std::string&>());
  if (value->is_number()) return value->dump();
  return "?";
}

// A key by its first eight hex digits.
std::string short_key(const json& change, const char* key) {
  const json* value = member(change, key);
  if (!value || !value->is_string()) return "?";
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() <= 8) return printable(text);
  // Not inside a character, should a hand-edited key hold other text.
  size_t cut = 8;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // Bytes count from 0: with a two-byte character at bytes 7 and 8, byte 8 is a continuation byte,
  // so the cut falls back to 7. Cutting comes before escaping, so no escape sequence is split.
  return printable(std::string_view(text).substr(0, cut)) + std::string(kEllipsis);
}

// "host:port", the port clients use: the public one when set.
std::string endpoint(const json& change, const std::string& prefix) {
  // `prefix` is "old_" or empty, so one function reads both sides of a change. A null public port
  // counts as unset: with public_port null and listen_port 51820 the text ends in ":51820".
  const std::string port_key = prefix + (is_given(member(change, (prefix + "public_port").c_str())) ? "public_port"
                                                                                                     : "listen_port");
  return shown(change, (prefix + "public_addr").c_str()) + ":" + shown(change, port_key.c_str());
}

std::string from_to(std::string before, std::string_view after) {
  before += kArrow;
  before += after;
  return before;
}

// The quotes keep a note that reads none apart from a missing one, which prints the bare word.
std::string quoted_note(const json& change, const char* key) {
  const json* value = member(change, key);
  if (!is_given(value)) return "none";
  if (!value->is_string()) return "?";
  return "\"" + printable(value->get_ref<const std::string&>()) + "\"";
}

// What the CHANGE column says of one change.
std::string change_text(const json& change) {
  // The const operator[] needs the key to exist and get_ref needs a string, so each change passed
  // in must carry a text `action`.
  const std::string& action = change["action"].get_ref<const std::string&>();
  if (action == "add") return "added " + shown(change, "ip_address");
  if (action == "remove") return "removed " + shown(change, "ip_address");
  if (action == "disable") return "disabled";
  if (action == "enable") {
    // Tests presence, not value: a null `expires` still prints the arrow to "never".
    if (!member(change, "expires")) return "enabled";
    return "enabled, expires " + from_to(shown(change, "old_expires", "never"), shown(change, "expires", "never"));
  }
  if (action == "expire") return "disabled: expired";
  if (action == "rekey") return "key " + from_to(short_key(change, "old_public_key"), short_key(change, "public_key"));
  if (action == "rename") return "renamed from " + shown(change, "old_peer_id");
  if (action == "set") {
    std::string text;
    // Either key is enough to show the pair. With only `old_expires` recorded, the new side reads
    // "never".
    if (member(change, "expires") || member(change, "old_expires"))
      text = "expires " + from_to(shown(change, "old_expires", "never"), shown(change, "expires", "never"));
    if (member(change, "note") || member(change, "old_note")) {
      if (!text.empty()) text += "; ";
      text += "note " + from_to(quoted_note(change, "old_note"), quoted_note(change, "note"));
    }
    return text.empty() ? "set" : text;
  }
  if (action == "refresh") return "client file rewritten";
  if (action == "set-endpoint") return "endpoint " + from_to(endpoint(change, "old_"), endpoint(change, ""));
  if (action == "rotate-root")
    return "root " + from_to(short_key(change, "old_root_identity"), short_key(change, "root_identity"));
  if (action == "bootstrap")
    return "bootstrapped: root " + short_key(change, "root_identity") + ", endpoint " + endpoint(change, "");
  if (action == "restore") {
    const json* clients = member(change, "clients");
    const std::string count = shown(change, "clients");
    // The integer test comes first because get throws on text. A count of 1 gives "1 client file";
    // a missing count gives "? client files".
    const bool one = clients && clients->is_number_integer() && clients->get<int64_t>() == 1;
    return "restored: root " + short_key(change, "root_identity") + ", " + count + (one ? " client file" : " client files");
  }
  if (action == "edited-outside") return "server.toml edited outside corvane-ctl";
  // An action not listed above is shown by its own name, so the row still says something.
  return printable(action);
}

// Whether the change names `peer_id`, as it is now or as it was.
bool names_peer(const json& change, const std::string& peer_id) {
  // Both keys are tried so that a rename is found under the old ID and the new one.
  for (const char* key : {"peer_id", "old_peer_id"}) {
    const json* value = member(change, key);
    if (value && value->is_string() && value->get_ref<const std::string&>() == peer_id) return true;
  }
  return false;
}

struct History {
  std::optional<std::string> peer_id;
  std::optional<std::string> since;  // UTC, as utc_text writes it
  bool json = false;
};

// Turns a relative form such as "2d" into a fixed UTC time, counted from the moment of this call;
// run_history reads the text back with read_expiry.
Result<std::string> convert_since(std::string_view when) {
  auto since = parse_since_option(when, current_moment());
  if (!since) return std::unexpected(since.error());
  return utc_text(*since);
}

void declare_history(Arguments& arguments, History& args) {
  arguments.optional_positional("peer_id", args.peer_id, "PEER_ID",
                                "Only the changes that name this peer ID (as it is or as it was)");
  arguments.checked("--since", args.since, "WHEN",
                    "Only the changes from then on: YYYY-MM-DD (from the start of that day, UTC), an RFC 3339 "
                    "date-time, or Nd / Nh ago",
                    convert_since);
  arguments.flag("--json", args.json, "Print the recorded lines as a JSON array");
}

Result<void> run_history(const std::string& config_path, const History& args) {
  // It only reads: no lock is taken.
  const std::string path = journal_path(config_path);
  std::optional<Moment> since;
  if (args.since)
    if (auto read = read_expiry(*args.since)) since = read->end;

  // A line whose time does not read is kept: it is not known to be older.
  auto selected = [&](const json& line) {
    // The bound is inclusive: a line at exactly `since` is kept, as only an earlier one is
    // dropped.
    if (since)
      if (auto time = read_expiry(line["time"].get_ref<const std::string&>()); time && time->end < *since)
        return false;
    // One matching change selects the whole line. The JSON form then prints it with its other
    // peers' changes too, while the table drops those row by row.
    if (!args.peer_id) return true;
    for (const json& change : line["changes"])
      if (names_peer(change, *args.peer_id)) return true;
    return false;
  };

  std::string out = "[";
  std::vector<std::vector<std::string>> rows;
  std::function<void(const JournalLine&)> each;
  if (args.json) {
    // Each line as stored, byte for byte, one element a line.
    each = [&](const JournalLine& line) {
      if (!selected(line.value)) return;
      // A size of 1 means only "[" is there, so the first element gets no comma. The same test at
      // the end closes an empty result as "[]".
      out += out.size() == 1 ? "\n  " : ",\n  ";
      out += line.text;
    };
  } else {
    rows.push_back({"TIME", "USER", "COMMAND", "PEER", "CHANGE"});
    each = [&](const JournalLine& line) {
      if (!selected(line.value)) return;
      const json& value = line.value;
      std::string time = printable(value["time"].get_ref<const std::string&>());
      std::string user = printable(value["user"].get_ref<const std::string&>());
      std::string command = printable(value["command"].get_ref<const std::string&>());
      // One row a change: a line with three changes gives three rows with the same time, user and
      // command.
      for (const json& change : value["changes"]) {
        if (args.peer_id && !names_peer(change, *args.peer_id)) continue;
        rows.push_back({time, user, command, shown(change, "peer_id", ""), change_text(change)});
      }
    };
  }

  auto summary = read_journal(path, each);
  if (!summary) return std::unexpected(summary.error());

  if (args.json) {
    out += out.size() == 1 ? "]" : "\n]";
    print_line(out);
  } else if (summary->lines == 0) {
    // A broken journal without lines skips this message and goes to the error below.
    if (!summary->broken) print_line("\u2705 No changes recorded yet");
  } else {
    print_line(aligned_table(rows));
  }
  // Comes after the output, so what was read is still shown, and a JSON array is already closed,
  // when the command fails.
  if (summary->broken) return fail(printable(journal_break_message(path, *summary->broken)));
  return {};
}

}  // namespace

constinit const Command kHistoryCommand =
    command<declare_history, run_history>("history", "Show the changes recorded in server.toml.journal");

}  // namespace corvane
