# fish completion for corvane-ctl

set -l commands gen-root bootstrap add-client reload status peers push show-client verify-root list-clients disable-client enable-client remove-client rekey-client check set-client expire help

function __corvane_ctl_peer_ids
    # Enrolled clients, named by their PEER_ID.client.toml in this directory.
    for f in *.client.toml
        string replace -r '\.client\.toml$' '' -- $f
    end
end

complete -c corvane-ctl -f
complete -c corvane-ctl -s h -l help -d 'Print this help message and exit'

complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a gen-root -d 'Generate a Root Identity Key from a passphrase'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a bootstrap -d 'Initialize server configuration'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a add-client -d 'Add a new client (Appends to server.toml)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a reload -d 'Reload server configuration via internal API'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a status -d 'Show server status via internal API'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a peers -d 'Show connected peers via internal API'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a push -d 'Push local server.toml to remote server'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a show-client -d 'Show the QR export payload of an enrolled client'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a verify-root -d 'Check that a passphrase still gives the identity key in server.toml'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a list-clients -d 'List the clients in server.toml'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a disable-client -d 'Disable a client (Edits its entry in server.toml)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a enable-client -d 'Enable a client (Edits its entry in server.toml)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a remove-client -d 'Remove a client (Deletes its entry and its client config)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a rekey-client -d 'Give a client a new key (Edits its entry, rewrites its client config)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a check -d 'Check server.toml and the client files for problems'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a set-client -d "Set a client's expiry or note (Edits its entry in server.toml)"
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a expire -d 'Disable every client whose expiry has passed (Edits server.toml)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print this message or the help of the given subcommand(s)'

# gen-root MANTRA_FILE
complete -c corvane-ctl -n '__fish_seen_subcommand_from gen-root' -F -d 'Mantra file, or - for stdin'

# bootstrap
complete -c corvane-ctl -n '__fish_seen_subcommand_from bootstrap' -s l -l listen -x -d 'Listen endpoint (HOST:PORT). Sets listen_port and public_addr'
complete -c corvane-ctl -n '__fish_seen_subcommand_from bootstrap' -s p -l passphrase -r -F -d 'Path to file containing passphrase/mantra, or - for stdin'
complete -c corvane-ctl -n '__fish_seen_subcommand_from bootstrap' -l force -d 'Force overwrite server.toml'
complete -c corvane-ctl -n '__fish_seen_subcommand_from bootstrap' -l public-port -x -d 'Public port clients connect to, if different from listen port'

# add-client PEER_ID
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l reload -d 'Automatically reload the local server if running'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l sync -d 'Automatically PUSH the config to a remote server'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l control-url -x -d 'Control API URL (for reload/sync)'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l ip -x -d 'Requested IP Address (Optional)'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l qr -d 'Also print the export payload as a QR code in the terminal'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l json -d 'Print the result as one JSON object; other lines go to stderr'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l if-missing -d 'Do nothing if the peer is already enrolled'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l expires -x -d 'Access ends: YYYY-MM-DD, an RFC 3339 date-time, or Nd / Nh from now'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l note -x -d 'A note on the client, kept in server.toml'

# reload, status, peers, push
complete -c corvane-ctl -n '__fish_seen_subcommand_from reload status peers push' -l url -x -d 'Control API URL'

# show-client PEER_ID
complete -c corvane-ctl -n '__fish_seen_subcommand_from show-client' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from show-client' -l qr -d 'Also print it as a QR code in the terminal'
complete -c corvane-ctl -n '__fish_seen_subcommand_from show-client' -l json -d 'Print the client as one JSON object, its address from server.toml'

# verify-root
complete -c corvane-ctl -n '__fish_seen_subcommand_from verify-root' -s p -l passphrase -r -F -d 'Path to file containing passphrase/mantra, or - for stdin'

# list-clients
complete -c corvane-ctl -n '__fish_seen_subcommand_from list-clients' -l json -d 'Print the list as JSON'

# disable-client, enable-client PEER_ID
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client' -l reload -d 'Automatically reload the local server if running'
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client' -l sync -d 'Automatically PUSH the config to a remote server'
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client' -l control-url -x -d 'Control API URL (for reload/sync)'

# disable-client, enable-client, remove-client, rekey-client: the entry by its address
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client remove-client rekey-client' -l ip -x -d "The peer's IP address, when several entries have its ID"

# remove-client, rekey-client PEER_ID
complete -c corvane-ctl -n '__fish_seen_subcommand_from remove-client rekey-client' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from remove-client rekey-client' -l reload -d 'Automatically reload the local server if running'
complete -c corvane-ctl -n '__fish_seen_subcommand_from remove-client rekey-client' -l sync -d 'Automatically PUSH the config to a remote server'
complete -c corvane-ctl -n '__fish_seen_subcommand_from remove-client rekey-client' -l control-url -x -d 'Control API URL (for reload/sync)'
complete -c corvane-ctl -n '__fish_seen_subcommand_from rekey-client' -l qr -d 'Also print the export payload as a QR code in the terminal'

# check
complete -c corvane-ctl -n '__fish_seen_subcommand_from check' -l json -d 'Print the findings as JSON'

# enable-client, set-client: the expiry
complete -c corvane-ctl -n '__fish_seen_subcommand_from enable-client set-client' -l expires -x -d 'Access ends: YYYY-MM-DD, an RFC 3339 date-time, or Nd / Nh from now'
complete -c corvane-ctl -n '__fish_seen_subcommand_from enable-client set-client' -l no-expiry -d 'Remove the expiry: access does not end by itself'

# set-client PEER_ID
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-client' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-client' -l ip -x -d "The peer's IP address, when several entries have its ID"
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-client' -l note -x -d 'A note on the client, kept in server.toml'
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-client' -l no-note -d 'Remove the note'

# set-client, expire: the follow-ups
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-client expire' -l reload -d 'Automatically reload the local server if running'
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-client expire' -l sync -d 'Automatically PUSH the config to a remote server'
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-client expire' -l control-url -x -d 'Control API URL (for reload/sync)'

# expire
complete -c corvane-ctl -n '__fish_seen_subcommand_from expire' -l dry-run -d 'Only show which clients would be disabled; write nothing'
complete -c corvane-ctl -n '__fish_seen_subcommand_from expire' -l json -d 'Print the result as one JSON object; other lines go to stderr'

# help SUBCOMMAND
complete -c corvane-ctl -n '__fish_seen_subcommand_from help' -a "$commands"
