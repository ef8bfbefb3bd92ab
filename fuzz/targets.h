// Every fuzz target: one input, checked against its properties. Each is
// linked into a libFuzzer binary (CORVANE_FUZZ) and into the replay tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::fuzz {

void fuzz_server_toml(const uint8_t* data, size_t size);
void fuzz_next_host(const uint8_t* data, size_t size);
void fuzz_json_layout(const uint8_t* data, size_t size);
void fuzz_charset(const uint8_t* data, size_t size);
void fuzz_mantra_text(const uint8_t* data, size_t size);
void fuzz_endpoint(const uint8_t* data, size_t size);
void fuzz_ipv4(const uint8_t* data, size_t size);
void fuzz_export_payload(const uint8_t* data, size_t size);

}  // namespace corvane::fuzz
