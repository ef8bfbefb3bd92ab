// A rekey's new client file, staged until server.toml holds the new key.
//
// rekey-client must change two files, and no rename changes both at once.
// It writes the new client file, flushed, under a name of its own
// (".PEER.rekey.toml"), then replaces server.toml, then renames the staged
// file over PEER.client.toml. A kill before server.toml is replaced leaves
// the old key in both files and the staged file beside them; a kill after
// leaves the new key in server.toml and in the staged file. Every writer,
// once it holds the directory lock and has read server.toml, settles what
// is staged: the file whose key an entry of that peer now has is renamed
// into place (the rekey is completed), any other is deleted (the rekey never
// reached server.toml). So the entry and its client file never disagree
// once the next writer has run.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/server_config/server_document.h"

namespace corvane {

// ".{peer_id}.rekey.toml": never a client file's name (those end in
// ".client.toml"), no longer than one, and a name whose temporaries the
// lock's stale-temporary sweep removes.
std::string pending_rekey_name(std::string_view peer_id);

// Completes or discards, as above, every staged rekey in the current
// directory (where the client files lie), given the entries of server.toml
// as now read. Call it holding the directory lock.
Result<void> settle_pending_rekeys(std::span<const PeerRecord> peers);

}  // namespace corvane
