#include "core/server_config/kdf_section.h"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <string_view>

#include "core/common/escape.h"
#include "core/identity/derive.h"
#include "core/identity/hex.h"

namespace corvane {

namespace {

// A value from the file shown in a message: control characters as \xNN, so a
// hostile file cannot write terminal escapes through an error report.
std::string shown(std::string_view text) { return "\"" + escaped(text, EscapeStyle::Message) + "\""; }

}  // namespace

Result<KdfParams> read_kdf_section(const toml::table& document) {
  const toml::node* section_node = document.get("kdf");
  if (!section_node) return fail("Missing [kdf] section");
  const toml::table* section = section_node->as_table();
  if (!section) return fail("Invalid [kdf] section");

  const toml::value<int64_t>* version = nullptr;
  const toml::value<std::string>* algorithm = nullptr;
  const toml::value<int64_t>* costs[3] = {};
  const toml::value<std::string>* salt_hex = nullptr;
  static constexpr const char* kCostNames[3] = {"m_cost", "t_cost", "p_cost"};

  auto lookup = [&](const char* key) -> Result<const toml::node*> {
    const toml::node* node = section->get(key);
    if (!node) return fail(fmt::format("Missing {} in [kdf]", key));
    return node;
  };
  auto invalid = [](const char* key) { return fail(fmt::format("Invalid {} in [kdf]", key)); };

  auto node = lookup("version");
  if (!node) return std::unexpected(node.error());
  if (!(version = (*node)->as_integer())) return invalid("version");
  node = lookup("algorithm");
  if (!node) return std::unexpected(node.error());
  if (!(algorithm = (*node)->as_string())) return invalid("algorithm");
  for (int i = 0; i < 3; ++i) {
    node = lookup(kCostNames[i]);
    if (!node) return std::unexpected(node.error());
    if (!(costs[i] = (*node)->as_integer())) return invalid(kCostNames[i]);
  }
  node = lookup("salt_hex");
  if (!node) return std::unexpected(node.error());
  if (!(salt_hex = (*node)->as_string())) return invalid("salt_hex");

  // Version and algorithm are never inputs of the derivation, but a record of
  // another kind would be repeated under the wrong rules.
  KdfParams kdf;
  if (version->get() != kdf.version)
    return fail(fmt::format("Unsupported [kdf] version {} (expected {})", version->get(), kdf.version));
  if (algorithm->get() != kdf.algorithm)
    return fail(fmt::format("Unsupported [kdf] algorithm {} (expected {})", shown(algorithm->get()),
                            shown(kdf.algorithm)));

  uint32_t* targets[3] = {&kdf.m_cost, &kdf.t_cost, &kdf.p_cost};
  for (int i = 0; i < 3; ++i) {
    const int64_t value = costs[i]->get();
    if (value < 0 || value > std::numeric_limits<uint32_t>::max())
      return fail(fmt::format("Invalid {} in [kdf]", kCostNames[i]),
                  {fmt::format("{} is outside 0 to {}", value, std::numeric_limits<uint32_t>::max())});
    *targets[i] = static_cast<uint32_t>(value);
  }
  kdf.salt_hex = salt_hex->get();

  auto salt = decode_hex(kdf.salt_hex);
  if (!salt) return fail("Invalid salt_hex in [kdf]", {"Invalid salt hex: " + salt.error().message});
  if (const char* reason = cost_error(kdf))
    return fail("Invalid costs in [kdf]", {std::string("Invalid Argon2 parameters: ") + reason});
  if (kdf.m_cost > kMaxKdfMemoryKib)
    return fail("Invalid costs in [kdf]",
                {fmt::format("m_cost {} KiB is above the limit of {} KiB (4 GiB)", kdf.m_cost, kMaxKdfMemoryKib)});
  // Version 2 records a salt of 32 random bytes.
  if (salt->size() != 32)
    return fail("Invalid salt_hex in [kdf]", {fmt::format("{} bytes, expected 32", salt->size())});
  return kdf;
}

}  // namespace corvane
