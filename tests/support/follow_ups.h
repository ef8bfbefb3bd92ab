// The --reload --sync follow-ups of the commands that change server.toml,
// against a control API that answers the reload with 500 and the sync with
// 200: the lines they print and the requests the server must have seen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace corvane::testing {

inline std::vector<CannedReply> reload_fails_sync_succeeds() {
  return {CannedReply{500, "Internal Server Error", {}, "busy"}, CannedReply{200, "OK", {}, ""}};
}

inline const std::vector<std::string> kReloadFailedThenSyncedLines = {
    "🔄 Requesting server reload...", "⚠️ Server reload returned status: 500 Internal Server Error",
    "🔄 Syncing config to server...", "✅ Server synced"};

// The reload went out first, then the sync, which carried `synced`.
inline void expect_reload_then_sync(const HttpServer& server, const std::string& synced) {
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/reload");
  EXPECT_EQ(requests[1].target, "/sync");
  EXPECT_EQ(requests[1].body, synced);
}

}  // namespace corvane::testing
