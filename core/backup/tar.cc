/*
 * Turns a list of members into tar bytes and back, treating each header as one 512-byte block
 * addressed through a shared table of field positions. Writing only appends: a header, then the
 * data padded to a whole block, with an extra pax header in front of a member whose name does not
 * fit. Reading walks the archive once with a single offset and holds the values of extension
 * headers until the regular member they describe arrives. Both directions use the same checksum
 * routine. The reader stops at the first thing it does not accept and returns no partial list.
 */
#include "core/backup/tar.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "core/common/escape.h"

namespace corvane {

namespace {

constexpr size_t kBlock = 512;

// Field offsets and sizes of a ustar header.
struct FieldAt {
  size_t at;
  size_t size;
};
constexpr FieldAt kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChecksum{148, 8}, kType{156, 1}, kMagic{257, 6}, kVersion{263, 2}, kPrefix{345, 155};

using Block = std::array<char, kBlock>;

// Bytes beyond the field's size are dropped. A shorter value leaves the block's zeros behind it as
// padding, so the block must start out zeroed.
void put(Block& block, FieldAt field, std::string_view value) {
  std::copy_n(value.begin(), std::min(value.size(), field.size), block.begin() + field.at);
}

// `value` in octal, zero-padded to fill the field but its final NUL.
void put_octal(Block& block, FieldAt field, uint64_t value) {
  // For the 8-byte mode field the width is 7, so 0600 becomes "0000600" and the block's own zero
  // ends it.
  put(block, field, fmt::format("{:0{}o}", value, field.size - 1));
}

// The checksum field itself counts as eight spaces, so the sum is the same before the field is
// filled in and after. Bytes are added as unsigned, whatever the sign of char on the platform.
unsigned checksum_of(const Block& block) {
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i)
    sum += i >= kChecksum.at && i < kChecksum.at + kChecksum.size ? ' ' : static_cast<unsigned char>(block[i]);
  return sum;
}

void append_header(SecretString& out, std::string_view name, char type, uint64_t size, int64_t mtime) {
  Block block{};
  put(block, kName, name);
  put_octal(block, kMode, 0600);
  put_octal(block, kUid, 0);
  put_octal(block, kGid, 0);
  put_octal(block, kSize, size);
  // A negative time is written as 0, because converted to unsigned it would need far more digits
  // than the field holds.
  put_octal(block, kMtime, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)));
  block[kType.at] = type;
  // The explicit length keeps the NUL, at which a view made from the bare literal would stop.
  put(block, kMagic, std::string_view("ustar\0", 6));
  put(block, kVersion, "00");
  // This comes after every other field because the sum covers them all. Six digits suffice: 512
  // bytes of 255 add up to 130560, which is 377000 in octal.
  put(block, kChecksum, fmt::format("{:06o}", checksum_of(block)));
  block[kChecksum.at + 6] = '\0';
  block[kChecksum.at + 7] = ' ';
  out += std::string_view(block.data(), block.size());
}

void append_padded(SecretString& out, std::string_view data) {
  out += data;
  // The outer remainder keeps full blocks from gaining another: 1000 bytes get 24 zeros, while
  // 1024 bytes or none get no padding.
  out += std::string((kBlock - data.size() % kBlock) % kBlock, '\0');
}

// "LEN path=NAME\n", LEN counting the whole record.
std::string pax_record(std::string_view key, std::string_view value) {
  // The 3 stands for the space, the equals sign and the newline. LEN includes its own digits, so
  // it is raised until it agrees with itself: for "path" and a 132-byte name the body is 139, and
  // the search goes from 140 to 142, three digits plus 139.
  const size_t body = key.size() + value.size() + 3;
  size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return fmt::format("{} {}={}\n", length, key, value);
}

}  // namespace

SecretString write_tar(const std::vector<TarMember>& members) {
  SecretString out;
  for (const TarMember& member : members) {
    std::string_view name = member.name;
    if (name.size() > kName.size) {
      const std::string record = pax_record("path", name);
      append_header(out, "PaxHeader", 'x', record.size(), member.mtime);
      append_padded(out, record);
      // The shortened name only fills the ustar field; a reader that knows pax takes the full one
      // from the record just written.
      name = name.substr(0, kName.size);
    }
    append_header(out, name, '0', member.content.size(), member.mtime);
    append_padded(out, member.content.view());
  }
  out += std::string(2 * kBlock, '\0');
  return out;
}

namespace {

// A value that fills its field has no NUL; find then gives npos and the whole field is returned.
std::string_view field(std::string_view block, FieldAt at) {
  std::string_view value = block.substr(at.at, at.size);
  return value.substr(0, value.find('\0'));
}

// An octal number field: leading spaces, digits, then a NUL or spaces.
std::optional<uint64_t> octal(std::string_view block, FieldAt at) {
  std::string_view text = block.substr(at.at, at.size);
  if (!text.empty() && (static_cast<unsigned char>(text.front()) & 0x80)) return std::nullopt;  // base-256
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const size_t end = text.find_first_of(std::string_view(" \0", 2));
  const std::string_view digits = text.substr(0, end);
  if (end != std::string_view::npos && text.substr(end).find_first_not_of(std::string_view(" \0", 2)) !=
                                           std::string_view::npos)
    return std::nullopt;
  uint64_t value = 0;
  // A blank field reads as 0 and is not an error.
  if (digits.empty()) return 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
  // Parsing stops at the first character that is not an octal digit, so the end pointer is what
  // exposes text such as "12x".
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string_view what_type(char type) {
  switch (type) {
    case '1': return "a hard link";
    case '2': return "a symbolic link";
    case '3':
    case '4': return "a device";
    case '5': return "a directory";
    case '6': return "a FIFO";
    default: return "a member of another type";
  }
}

// The pax records that matter here, the rest ignored as pax allows.
struct PaxValues {
  // An unset value means that the member's own header decides.
  std::optional<std::string> path;
  std::optional<uint64_t> size;
  std::optional<int64_t> mtime;
};

// Fills `values` in place, so a later record for the same key replaces an earlier one.
Result<void> read_pax(std::string_view records, PaxValues& values) {
  const auto bad = [](std::string why) { return fail("Invalid tar archive", {"a pax header " + why}); };
  while (!records.empty()) {
    size_t length = 0;
    auto [ptr, ec] = std::from_chars(records.data(), records.data() + records.size(), length);
    // The order of the tests below matters: `ptr` is read only once it is known to lie inside the
    // records, and `length` is bounded on both sides before it is used as an index. With LEN 142,
    // `digits` is 3 and the record is the 137 bytes between the space and the newline.
    const size_t digits = static_cast<size_t>(ptr - records.data());
    // "LEN KEY=VALUE\n", LEN counting all of it.
    if (ec != std::errc() || digits == records.size() || *ptr != ' ' || length > records.size() ||
        length < digits + 2 || records[length - 1] != '\n')
      return bad("record is malformed");
    const std::string_view record = records.substr(digits + 1, length - digits - 2);
    records.remove_prefix(length);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) return bad("record is malformed");
    const std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
    if (key == "path") {
      values.path = std::string(value);
    } else if (key == "size" || key == "mtime") {
      // A fraction is dropped: "1700000001.5" counts as 1700000001.
      const std::string_view whole = value.substr(0, value.find('.'));
      uint64_t number = 0;
      auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), number);
      if (error != std::errc() || end != whole.data() + whole.size() || whole.empty())
        return bad(fmt::format("{} is not a number", key));
      if (key == "size") values.size = number;
      else values.mtime = static_cast<int64_t>(number);
    } else if (key.starts_with("GNU.sparse") || key == "linkpath") {
      return bad(fmt::format("names a {}", key == "linkpath" ? "link" : "sparse file"));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<TarMember>> read_tar(std::string_view archive, size_t max_total) {
  std::vector<TarMember> members;
  PaxValues pax;
  std::optional<std::string> long_name;
  size_t total = 0;
  size_t at = 0;
  while (true) {
    // `at` never passes the archive's end here, so the subtraction cannot wrap.
    if (archive.size() - at < kBlock) return fail("Invalid tar archive", {"it ends without its end blocks"});
    const std::string_view block = archive.substr(at, kBlock);
    at += kBlock;
    // The first zero block ends the reading, and whatever follows must be zero too, which admits
    // the extra padding tar programs add.
    if (block.find_first_not_of('\0') == std::string_view::npos) {
      if (archive.substr(at).find_first_not_of('\0') != std::string_view::npos)
        return fail("Invalid tar archive", {"data after its end"});
      if (pax.path || long_name) return fail("Invalid tar archive", {"a name header without its member"});
      return members;
    }
    Block copy{};
    std::copy(block.begin(), block.end(), copy.begin());
    const auto sum = octal(block, kChecksum);
    const std::string_view magic = block.substr(kMagic.at, kMagic.size + kVersion.size);
    // The first literal is in two pieces because "\000" would be a single octal escape.
    const bool posix = magic == std::string_view("ustar\0" "00", 8), gnu = magic == std::string_view("ustar  \0", 8);
    if (!sum || *sum != checksum_of(copy)) return fail("Invalid tar archive", {"a header's checksum is wrong"});
    if (!posix && !gnu) return fail("Invalid tar archive", {"a header is neither ustar, pax nor GNU"});
    const auto size = octal(block, kSize);
    const auto mtime = octal(block, kMtime);
    if (!size || !mtime) return fail("Invalid tar archive", {"a header's size or time does not read"});
    const char type = block[kType.at];
    // A pax size applies to the regular member only, not to another extension header standing
    // before it.
    const uint64_t data_size = (type == '0' || type == '\0') && pax.size ? *pax.size : *size;
    // Testing against the bytes left before rounding up keeps a huge size from overflowing the sum
    // below.
    if (data_size > archive.size() - at) return fail("Invalid tar archive", {"a member is cut short"});
    const std::string_view data = archive.substr(at, data_size);
    at += (data_size + kBlock - 1) / kBlock * kBlock;
    if (at > archive.size()) return fail("Invalid tar archive", {"a member is cut short"});
    if (type == 'x') {
      if (auto ok = read_pax(data, pax); !ok) return std::unexpected(ok.error());
      continue;
    }
    if (type == 'L' && gnu) {
      long_name = std::string(data.substr(0, data.find('\0')));
      continue;
    }
    // A pax path wins over a GNU long name, and either wins over the header's field. The prefix is
    // joined on for POSIX headers only, as GNU ones use those bytes differently.
    std::string name = pax.path ? *pax.path : long_name ? *long_name : std::string(field(block, kName));
    if (!pax.path && !long_name && posix && !field(block, kPrefix).empty())
      name = std::string(field(block, kPrefix)) + "/" + name;
    if (type != '0' && type != '\0')
      return fail(fmt::format("Refusing the member {}: it is {}", escaped(name, EscapeStyle::Display),
                              what_type(type)));
    total += data.size();
    if (total > max_total)
      return fail(fmt::format("Refusing the member {}: the archive holds more than {} MiB",
                              escaped(name, EscapeStyle::Display), max_total >> 20));
    members.push_back({std::move(name), SecretString(data), pax.mtime ? *pax.mtime : static_cast<int64_t>(*mtime)});
    // Without this reset the next member would inherit this one's name, size and time.
    pax = {};
    long_name.reset();
  }
}

}  // namespace corvane
