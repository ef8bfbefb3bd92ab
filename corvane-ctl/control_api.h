// The control API follow-ups that add-client runs after an enrolment.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// `control_url` unchanged when it already ends with `path`, otherwise with
// its trailing slashes removed and `path` appended.
std::string join_control_url(std::string_view control_url, std::string_view path);

// Each prints its own lines and never fails.
void reload_after_enrolment(const std::string& control_url);
void sync_after_enrolment(const std::string& control_url);

}  // namespace corvane
