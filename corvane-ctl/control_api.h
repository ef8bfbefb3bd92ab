// The control API follow-ups that add-client runs after an enrolment.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// `control_url` unchanged when it already ends with `path`, otherwise with
// its trailing slashes removed and `path` appended.
std::string join_control_url(std::string_view control_url, std::string_view path);

// Loads the HTTP client now; when it cannot be loaded the process stops
// ("Failed building the Runtime", status 101). add-client calls it before
// enrolling when a follow-up is asked for, so such a stop comes before any
// file is written.
void prepare_control_api();

// Each prints its own lines and never fails. The sync step sends the file
// at `config_path` as it is on disk.
void reload_after_enrolment(const std::string& control_url);
void sync_after_enrolment(const std::string& config_path, const std::string& control_url);

}  // namespace corvane
