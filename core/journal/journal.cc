/*
 * Builds journal lines and verifies a stored journal's hash chain. For writing, a run's details
 * and its changes become one line of JSON text, which is returned to the caller. For reading,
 * read_journal streams the file through read_lines, whose callback hashes and parses each block,
 * checks every line's shape and `prev`, and passes good lines on. The expected hash and the
 * summary carry over between blocks, so blocks must be handled in file order. The command name is
 * process-wide state and must be set before this_run reads it.
 */
#include "core/journal/journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>
#include <thread>
#include <vector>

#include "core/common/file_read.h"
#include "core/common/file_util.h"
#include "core/common/unique_fd.h"

namespace corvane {

namespace {

// A function-local static is built on first use; the name stays empty until set_journal_command
// stores one.
std::string& command_name() {
  static std::string name;
  return name;
}

std::string login_name() {
  const uid_t uid = ::getuid();
  // For any other real user the variable is ignored, so setting it in one's own environment does
  // not change the recorded name.
  if (uid == 0)
    if (const char* sudo_user = ::getenv("SUDO_USER"); sudo_user && *sudo_user) return sudo_user;
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user gives 0 with a null `found`, and a buffer too small gives an error code; both
  // fall back to the decimal id. pw_name points into `buffer`, so it is copied into the result
  // before the buffer goes.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

bool is_lower_hex_64(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.size() != 64) return false;
  // Two of these a line: a table lookup keeps them off a long journal's
  // reading time.
  static constexpr auto kLowerHex = [] {
    std::array<bool, 256> table{};
    for (char c : std::string_view("0123456789abcdef")) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  bool all = true;
  // The cast keeps the index within 0 to 255, since a plain char may be negative for bytes above
  // 0x7F.
  for (char c : s) all &= kLowerHex[static_cast<unsigned char>(c)];
  return all;
}

// Whether `value` has every member of a line, each of its type.
bool is_journal_line(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return false;
  auto string_member = [&](const char* name) {
    auto it = value.find(name);
    return it != value.end() && it->is_string();
  };
  if (!string_member("time") || !string_member("user") || !string_member("command")) return false;
  auto uid = value.find("uid");
  if (uid == value.end() || !uid->is_number_integer()) return false;
  auto changes = value.find("changes");
  if (changes == value.end() || !changes->is_array()) return false;
  for (const nlohmann::ordered_json& change : *changes) {
    if (!change.is_object()) return false;
    auto action = change.find("action");
    if (action == change.end() || !action->is_string()) return false;
  }
  auto sha = value.find("sha256"), prev = value.find("prev");
  return sha != value.end() && is_lower_hex_64(*sha) && prev != value.end() && is_lower_hex_64(*prev);
}

// Reads the journal at `path` in blocks, handing `lines` the lines of each
// block without their line feeds; a journal of 100,000 lines is never held
// whole. Gives the bytes after the last line feed, or an empty text when
// `lines` returns false. An absent file holds nothing.
Result<std::string> read_lines(const std::string& path, bool& exists,
                               const std::function<bool(std::span<const std::string_view>)>& lines) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
  // check below then refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::string();
    return std::unexpected(os_error(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(non_regular_kind(st.st_mode)));
  exists = true;
  std::string buffer(size_t{1} << 18, '\0');
  size_t held = 0;  // bytes of buffer read and not yet handed on
  for (;;) {
    // A line longer than the buffer grows it.
    if (held == buffer.size()) buffer.resize(2 * buffer.size());
    const ssize_t n = ::read(fd.get(), buffer.data() + held, buffer.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    // Bytes held from earlier reads are an unfinished line with no line feed in it, so the search
    // starts at the new bytes only.
    const size_t scanned = held;
    held += static_cast<size_t>(n);
    size_t start = 0;
    const char* data = buffer.data();
    // These views point into `buffer` and die with the memmove below, so the callback must finish
    // with them before it returns.
    std::vector<std::string_view> batch;
    for (const char* at = static_cast<const char*>(std::memchr(data + scanned, '\n', held - scanned)); at;
         at = static_cast<const char*>(std::memchr(at + 1, '\n', data + held - (at + 1)))) {
      const size_t end = static_cast<size_t>(at - data);
      batch.emplace_back(data + start, end - start);
      start = end + 1;
    }
    if (!batch.empty() && !lines(batch)) return std::string();
    // Moves the unfinished line to the front. With "ab\ncd" held, "ab" has been handed on and
    // start is 3, so "cd" moves to offset 0 and held becomes 2.
    std::memmove(buffer.data(), buffer.data() + start, held - start);
    held -= start;
  }
  buffer.resize(held);
  return buffer;
}

}  // namespace

std::string journal_path(const std::string& config_path) { return resolve_links(config_path) + ".journal"; }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

JournalChange journal_change(std::string_view action) {
  JournalChange change = JournalChange::object();
  change["action"] = action;
  return change;
}

JournalChange peer_change(std::string_view action, std::string_view peer_id, std::string_view ip_address) {
  JournalChange change = journal_change(action);
  change["peer_id"] = peer_id;
  change["ip_address"] = ip_address;
  return change;
}

void set_journal_command(std::string_view name) { command_name() = name; }

JournalRun this_run() {
  // Under sudo the two identities differ: the user is the name from SUDO_USER, while the uid is
  // still 0.
  return JournalRun{utc_now(), login_name(), static_cast<int64_t>(::getuid()), command_name()};
}

std::string journal_line(const JournalRun& run, const std::vector<JournalChange>& changes, std::string_view sha256,
                         std::string_view prev) {
  // The ordered type writes members in the order they are added. The next line's `prev` hashes
  // this text byte for byte, so a stored line must not be serialised afresh. An indent of -1 keeps
  // it all on one line, and line feeds inside strings are escaped.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["time"] = run.time;
  line["user"] = run.user;
  line["uid"] = run.uid;
  line["command"] = run.command;
  line["changes"] = nlohmann::ordered_json::array();
  for (const JournalChange& change : changes) line["changes"].push_back(change);
  line["sha256"] = sha256;
  line["prev"] = prev;
  // Text from server.toml is UTF-8 already; a user name from the
  // environment may not be, and is kept readable rather than refused.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string journal_break_message(const std::string& journal_path, const JournalBreak& at) {
  return fmt::format("{} line {} {}", base_name(journal_path), at.line, at.reason);
}

// The text and value given to `each` are a view and a reference into the current block, valid only
// during the call; a caller that wants them later must copy.
Result<JournalSummary> read_journal(const std::string& path, const std::function<void(const JournalLine&)>& each) {
  JournalSummary summary;
  std::string prev(kNoPreviousLine);
  // A block's lines are hashed on a second thread while this one parses
  // them: the two take the most of a long journal's reading.
  auto verify = [&](std::span<const std::string_view> lines) {
    // Sized before the thread starts, so the thread only assigns to existing elements; this thread
    // does not touch them until the join.
    std::vector<std::string> hashes(lines.size());
    std::thread hashing([&] {
      for (size_t i = 0; i < lines.size(); ++i) hashes[i] = sha256_hex(lines[i]);
    });
    std::vector<nlohmann::ordered_json> values;
    values.reserve(lines.size());
    // With exceptions off, a malformed line becomes a discarded value that is reported in its turn
    // below, rather than a throw that would skip the join.
    for (std::string_view line : lines) values.push_back(nlohmann::ordered_json::parse(line, nullptr, false));
    hashing.join();
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t number = summary.lines + 1;
      auto broken = [&](std::string reason) {
        summary.broken = JournalBreak{number, std::move(reason)};
        return false;
      };
      // The order of checks matters: is_journal_line proves that `prev` and `sha256` exist as
      // strings, which the lookups below rely on.
      const nlohmann::ordered_json& value = values[i];
      if (value.is_discarded()) return broken("is not JSON");
      if (!is_journal_line(value)) return broken("is not a journal line");
      if (value["prev"].get_ref<const std::string&>() != prev)
        return broken(number == 1 ? std::string("does not begin the chain")
                                  : fmt::format("does not follow line {}", number - 1));
      if (each) each(JournalLine{number, lines[i], value});
      prev = std::move(hashes[i]);
      summary.last_sha256 = value["sha256"].get<std::string>();
      summary.lines = number;
    }
    return true;
  };
  auto rest = read_lines(path, summary.exists, verify);
  if (!rest) return std::unexpected(Error::wrap("Failed to read " + path, rest.error()));
  if (!summary.broken && !rest->empty())
    summary.broken = JournalBreak{summary.lines + 1, "is cut short (no line feed ends it)"};
  return summary;
}

}  // namespace corvane
