// The address choice over arbitrary peers values: the next host number is
// from 10 to 255, above every valid peer address of the server's /24, and
// equal to what the plain rule gives. Input: "T" and a TOML document (server
// 10.10.0.1), or three octets of the server address followed by a list of
// generated elements, each an element kind and its bytes.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

#include "core/enrolment/add_client.h"
#include "fuzz/check.h"
#include "fuzz/reference.h"
#include "fuzz/targets.h"

namespace corvane::fuzz {

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string text(size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A dotted quad from four bytes, now and then bent out of the strict form.
std::string quad(Bytes& in, const Ipv4& base, bool same_network) {
  const uint8_t flags = in.next();
  unsigned o[4] = {base[0], base[1], base[2], in.next()};
  if (!same_network)
    for (int i = 0; i < 3; ++i) o[i] = in.next();
  std::string s = fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], o[3]);
  if (flags & 1) s = fmt::format("{}.{}.{}.0{}", o[0], o[1], o[2], o[3]);
  if (flags & 2) s += " ";
  if (flags & 4) s = fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], 250 + (o[3] & 7));
  return s;
}

toml::array generated_peers(Bytes& in, const Ipv4& base) {
  toml::array peers;
  while (!in.empty() && peers.size() < 300) {
    const uint8_t kind = in.next();
    switch (kind % 7) {
      case 0: peers.push_back(toml::table{{"ip_address", in.text(in.next() % 20)}}); break;
      case 1: peers.push_back(toml::table{{"peer_id", "p"}, {"ip_address", quad(in, base, true)}}); break;
      case 2: peers.push_back(toml::table{{"ip_address", quad(in, base, false)}, {"enabled", false}}); break;
      case 3: peers.push_back(int64_t{in.next()}); break;
      case 4: peers.push_back(toml::table{{"ip_address", int64_t{in.next()}}}); break;
      case 5: peers.push_back(toml::table{{"peer_id", in.text(3)}}); break;
      default: peers.push_back(toml::array{quad(in, base, true)}); break;
    }
  }
  return peers;
}

// H = 10, raised past every valid address of A.B.C, capped at 255.
unsigned expected_next(const toml::node* peers, const Ipv4& base) {
  unsigned next = 10;
  if (peers == nullptr || !peers->is_array()) return next;
  for (const toml::node& element : *peers->as_array()) {
    if (!element.is_table()) continue;
    const toml::node* ip = element.as_table()->get("ip_address");
    if (ip == nullptr || !ip->is_string()) continue;
    const auto parsed = reference_ipv4(ip->as_string()->get());
    if (!parsed || (*parsed)[0] != base[0] || (*parsed)[1] != base[1] || (*parsed)[2] != base[2]) continue;
    next = std::max(next, std::min(unsigned{(*parsed)[3]} + 1, 255u));
  }
  return next;
}

// `describe` is called only when a check fails.
void check(const toml::node* peers, const Ipv4& base, const std::function<std::string()>& describe) {
  const unsigned next = next_host_number(peers, base);
  FUZZ_CHECK(next >= 10 && next <= 255, describe());
  FUZZ_CHECK(next == expected_next(peers, base), describe() + fmt::format(" gave {}", next));
}

}  // namespace

void fuzz_next_host(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (data[0] == 'T') {
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!decode_utf8_strict(text)) return;
    toml::table doc;
    try {
      doc = parse_toml(text);
    } catch (const toml::parse_error&) {
      return;
    }
    check(doc.get("peers"), Ipv4{10, 10, 0, 1}, [&] { return escaped(text); });
    return;
  }
  Bytes in(data, size);
  const Ipv4 base{in.next(), in.next(), in.next(), 1};
  if (in.next() % 16 == 0) {
    // A peers value that is not an array counts for nothing.
    const toml::table not_array{{"ip_address", fmt::format("{}.{}.{}.200", base[0], base[1], base[2])}};
    FUZZ_CHECK(next_host_number(&not_array, base) == 10, "table");
    return;
  }
  const toml::array peers = generated_peers(in, base);
  check(&peers, base, [&] {
    std::ostringstream listed;
    listed << peers;
    return fmt::format("server {}.{}.{}.1, peers {}", base[0], base[1], base[2], listed.str());
  });
}

}  // namespace corvane::fuzz
