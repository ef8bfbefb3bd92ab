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

Result<KdfParams> read_kdf_section(const KdfSection& section) {
  if (section.section == Found::Absent) return fail("Missing [kdf] section");
  if (section.section == Found::Mistyped) return fail("Invalid [kdf] section");

  // Every key is looked up and type-checked in the section's order first.
  auto check = [](const char* key, Found found) -> Result<void> {
    if (found == Found::Absent) return fail(fmt::format("Missing {} in [kdf]", key));
    if (found == Found::Mistyped) return fail(fmt::format("Invalid {} in [kdf]", key));
    return {};
  };
  static constexpr const char* kCostNames[3] = {"m_cost", "t_cost", "p_cost"};
  const Field<int64_t>* costs[3] = {&section.m_cost, &section.t_cost, &section.p_cost};
  if (auto ok = check("version", section.version.found); !ok) return std::unexpected(ok.error());
  if (auto ok = check("algorithm", section.algorithm.found); !ok) return std::unexpected(ok.error());
  for (int i = 0; i < 3; ++i)
    if (auto ok = check(kCostNames[i], costs[i]->found); !ok) return std::unexpected(ok.error());
  if (auto ok = check("salt_hex", section.salt_hex.found); !ok) return std::unexpected(ok.error());
  const int64_t version = section.version.value;
  const std::string& algorithm = section.algorithm.value;

  // Version and algorithm are never inputs of the derivation, but a record of
  // another kind would be repeated under the wrong rules.
  KdfParams kdf;
  if (version != kdf.version)
    return fail(fmt::format("Unsupported [kdf] version {} (expected {})", version, kdf.version));
  if (algorithm != kdf.algorithm)
    return fail(fmt::format("Unsupported [kdf] algorithm {} (expected {})", shown(algorithm),
                            shown(kdf.algorithm)));

  uint32_t* targets[3] = {&kdf.m_cost, &kdf.t_cost, &kdf.p_cost};
  for (int i = 0; i < 3; ++i) {
    const int64_t value = costs[i]->value;
    if (value < 0 || value > std::numeric_limits<uint32_t>::max())
      return fail(fmt::format("Invalid {} in [kdf]", kCostNames[i]),
                  {fmt::format("{} is outside 0 to {}", value, std::numeric_limits<uint32_t>::max())});
    *targets[i] = static_cast<uint32_t>(value);
  }
  kdf.salt_hex = section.salt_hex.value;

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
