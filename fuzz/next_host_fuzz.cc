// The address choice over arbitrary peers values: the next host number is
// from 10 to 255, above every valid peer address of the server's /24, and
// equal to what the plain rule gives. Input: "T" and a TOML document (server
// 10.10.0.1), or three octets of the server address followed by a list of
// generated elements, each an element kind and its bytes, written as a
// peers array and read back through the server.toml reader.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/enrolment/add_client.h"
#include "core/server_config/server_document.h"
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

// Text over a few characters an address is made of, from the input bytes.
std::string address_like(Bytes& in, size_t n) {
  static constexpr char kChars[] = "0123456789.. /x";
  std::string s;
  for (char c : in.text(n)) s += kChars[static_cast<uint8_t>(c) % (sizeof kChars - 1)];
  return s;
}

// One generated element of the peers array: its TOML text, and the address
// the rule may count (a string ip_address of a table).
struct Element {
  std::string toml;
  std::optional<std::string> address;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::vector<Element> generated_peers(Bytes& in, const Ipv4& base) {
  std::vector<Element> peers;
  while (!in.empty() && peers.size() < 300) {
    const uint8_t kind = in.next();
    switch (kind % 7) {
      case 0: {
        std::string ip = address_like(in, in.next() % 20);
        peers.push_back({"{ ip_address = " + quoted(ip) + " }", ip});
        break;
      }
      case 1: {
        std::string ip = quad(in, base, true);
        peers.push_back({"{ peer_id = \"p\", ip_address = " + quoted(ip) + " }", ip});
        break;
      }
      case 2: {
        std::string ip = quad(in, base, false);
        peers.push_back({"{ ip_address = " + quoted(ip) + ", enabled = false }", ip});
        break;
      }
      case 3: peers.push_back({std::to_string(in.next()), std::nullopt}); break;
      case 4: peers.push_back({"{ ip_address = " + std::to_string(in.next()) + " }", std::nullopt}); break;
      case 5: peers.push_back({"{ peer_id = " + quoted(address_like(in, 3)) + " }", std::nullopt}); break;
      default: peers.push_back({"[" + quoted(quad(in, base, true)) + "]", std::nullopt}); break;
    }
  }
  return peers;
}

// H = 10, raised past every valid address of A.B.C, capped at 255.
unsigned expected_next(const std::vector<std::optional<std::string>>& addresses, const Ipv4& base) {
  unsigned next = 10;
  for (const auto& address : addresses) {
    if (!address) continue;
    const auto parsed = reference_ipv4(*address);
    if (!parsed || (*parsed)[0] != base[0] || (*parsed)[1] != base[1] || (*parsed)[2] != base[2]) continue;
    next = std::max(next, std::min(unsigned{(*parsed)[3]} + 1, 255u));
  }
  return next;
}

// `describe` is called only when a check fails.
void check(std::span<const PeerRecord> peers, const std::vector<std::optional<std::string>>& addresses,
           const Ipv4& base, const std::function<std::string()>& describe) {
  const unsigned next = next_host_number(peers, base);
  FUZZ_CHECK(next >= 10 && next <= 255, describe());
  FUZZ_CHECK(next == expected_next(addresses, base), describe() + fmt::format(" gave {}", next));
}

}  // namespace

void fuzz_next_host(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (data[0] == 'T') {
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!decode_utf8_strict(text)) return;
    const auto doc = parse_server_document(text);
    if (!doc) return;
    std::vector<std::optional<std::string>> addresses;
    for (const PeerRecord& peer : doc->peers)
      addresses.push_back(peer.ip_address.present() ? std::optional(peer.ip_address.value) : std::nullopt);
    check(doc->peers, addresses, Ipv4{10, 10, 0, 1}, [&] { return escaped(text); });
    return;
  }
  Bytes in(data, size);
  const Ipv4 base{in.next(), in.next(), in.next(), 1};
  if (in.next() % 16 == 0) {
    // A peers value that is not an array counts for nothing.
    const auto doc =
        parse_server_document(fmt::format("peers = {{ ip_address = \"{}.{}.{}.200\" }}\n", base[0], base[1], base[2]));
    FUZZ_CHECK(doc && doc->peers_found == Found::Mistyped && next_host_number(doc->peers, base) == 10, "table");
    return;
  }
  const std::vector<Element> generated = generated_peers(in, base);
  std::string text = "peers = [";
  std::vector<std::optional<std::string>> addresses;
  for (size_t i = 0; i < generated.size(); ++i) {
    text += (i == 0 ? "" : ", ") + generated[i].toml;
    addresses.push_back(generated[i].address);
  }
  text += "]\n";
  const auto doc = parse_server_document(text);
  FUZZ_CHECK(doc && doc->peers.size() == generated.size(), escaped(text));
  check(doc->peers, addresses, base,
        [&] { return fmt::format("server {}.{}.{}.1, {}", base[0], base[1], base[2], escaped(text)); });
}

}  // namespace corvane::fuzz
