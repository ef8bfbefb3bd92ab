# fish completion for corvane-ctl

set -l commands gen-root bootstrap add-client reload status peers push show-client verify-root list-clients disable-client enable-client remove-client rekey-client rename-client check refresh-clients set-endpoint rotate-root set-client expire backup backup-key restore history help

function __corvane_ctl_peer_ids
    # The peer_id values of server.toml in the directory the command line
    # names with -C (the current one without), read as text: completing must
    # not run a key derivation, and a file that cannot be read gives nothing.
    set -l dir .
    set -l tokens (commandline -opc)
    set -l i 2
    while test $i -le (count $tokens)
        set -l word $tokens[$i]
        switch $word
            case -C
                set i (math $i + 1)
                set word $tokens[$i]
            case '-C*'
                set word (string sub -s 3 -- $word)
            case '*'
                break
        end
        set word (string replace -r '^~(?=/|$)' -- $HOME $word)
        if string match -q -- '/*' $word
            set dir $word
        else
            set dir $dir/$word
        end
        set i (math $i + 1)
    end
    set -l file $dir/server.toml
    test -f $file -a -r $file; or return
    sed -n -e 's/^[[:space:]]*peer_id[[:space:]]*=[[:space:]]*"\([^"\\]*\)".*/\1/p' \
        -e "s/^[[:space:]]*peer_id[[:space:]]*=[[:space:]]*'\([^']*\)'.*/\1/p" -- $file 2>/dev/null | sort -u
end

# Whether the word being completed is the first one after the subcommand
# that is not an option or an option's value.
function __corvane_ctl_first_argument
    set -l tokens (commandline -opc)
    set -l seen_subcommand 0
    set -l i 2
    while test $i -le (count $tokens)
        set -l word $tokens[$i]
        if test $seen_subcommand = 0
            if test "$word" = -C
                set i (math $i + 1)
            else if not string match -q -- '-*' $word
                set seen_subcommand 1
            end
        else
            switch $word
                case --ip --control-url --expires --note --qr-file -o --output --recipient --keep -p --passphrase -i --identity --since
                    set i (math $i + 1)
                case '-*'
                case '*'
                    return 1
            end
        end
        set i (math $i + 1)
    end
    return 0
end

complete -c corvane-ctl -f
complete -c corvane-ctl -s h -l help -d 'Print this help message and exit'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -s C -x -a '(__fish_complete_directories)' -d 'Run as if started in DIR'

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
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a rename-client -d 'Give a client a new peer ID (Edits its entry, renames its client config)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a check -d 'Check server.toml and the client files for problems'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a refresh-clients -d 'Rewrite client configs that no longer match server.toml (server key, endpoint)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a set-endpoint -d 'Change where clients connect (Edits server.toml, refreshes every client config)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a rotate-root -d 'Replace the root identity from a passphrase (Keeps every peer, refreshes every client config)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a set-client -d "Set a client's expiry or note (Edits its entry in server.toml)"
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a expire -d 'Disable every client whose expiry has passed (Edits server.toml)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a backup -d 'Write an encrypted backup of server.toml and the client configs'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a backup-key -d "Print the server's backup recipient, or with --identity its secret identity"
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a restore -d 'Restore server.toml and the client configs from a backup (Writes server.toml)'
complete -c corvane-ctl -n "not __fish_seen_subcommand_from $commands" -a history -d 'Show the changes recorded in server.toml.journal'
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
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l qr-file -r -F -d 'Also write the export payload as a QR code to PATH (.png or .svg)'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l json -d 'Print the result as one JSON object; other lines go to stderr'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l if-missing -d 'Do nothing if the peer is already enrolled'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l expires -x -d 'Access ends: YYYY-MM-DD, an RFC 3339 date-time, or Nd / Nh from now'
complete -c corvane-ctl -n '__fish_seen_subcommand_from add-client' -l note -x -d 'A note on the client, kept in server.toml'

# reload, status, peers, push
complete -c corvane-ctl -n '__fish_seen_subcommand_from reload status peers push' -l url -x -d 'Control API URL'

# show-client PEER_ID
complete -c corvane-ctl -n '__fish_seen_subcommand_from show-client; and __corvane_ctl_first_argument' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from show-client' -l qr -d 'Also print it as a QR code in the terminal'
complete -c corvane-ctl -n '__fish_seen_subcommand_from show-client' -l qr-file -r -F -d 'Also write it as a QR code to PATH (.png or .svg)'
complete -c corvane-ctl -n '__fish_seen_subcommand_from show-client' -l json -d 'Print the client as one JSON object, its address from server.toml'

# verify-root
complete -c corvane-ctl -n '__fish_seen_subcommand_from verify-root' -s p -l passphrase -r -F -d 'Path to file containing passphrase/mantra, or - for stdin'

# list-clients
complete -c corvane-ctl -n '__fish_seen_subcommand_from list-clients' -l json -d 'Print the list as JSON'

# disable-client, enable-client PEER_ID
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client; and __corvane_ctl_first_argument' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client' -l reload -d 'Automatically reload the local server if running'
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client' -l sync -d 'Automatically PUSH the config to a remote server'
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client' -l control-url -x -d 'Control API URL (for reload/sync)'

# disable-client, enable-client, remove-client, rekey-client, rename-client: the entry by its address
complete -c corvane-ctl -n '__fish_seen_subcommand_from disable-client enable-client remove-client rekey-client rename-client' -l ip -x -d "The peer's IP address, when several entries have its ID"

# remove-client, rekey-client PEER_ID
complete -c corvane-ctl -n '__fish_seen_subcommand_from remove-client rekey-client set-client rename-client; and __corvane_ctl_first_argument' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from remove-client rekey-client rename-client' -l reload -d 'Automatically reload the local server if running'
complete -c corvane-ctl -n '__fish_seen_subcommand_from remove-client rekey-client rename-client' -l sync -d 'Automatically PUSH the config to a remote server'
complete -c corvane-ctl -n '__fish_seen_subcommand_from remove-client rekey-client rename-client' -l control-url -x -d 'Control API URL (for reload/sync)'
complete -c corvane-ctl -n '__fish_seen_subcommand_from rekey-client rename-client' -l qr -d 'Also print the export payload as a QR code in the terminal'
complete -c corvane-ctl -n '__fish_seen_subcommand_from rekey-client rename-client' -l qr-file -r -F -d 'Also write the export payload as a QR code to PATH (.png or .svg)'

# check
complete -c corvane-ctl -n '__fish_seen_subcommand_from check' -l json -d 'Print the findings as JSON'

# refresh-clients [PEER_ID...]
complete -c corvane-ctl -n '__fish_seen_subcommand_from refresh-clients' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from refresh-clients' -l dry-run -d 'Report what would be refreshed; write nothing'
complete -c corvane-ctl -n '__fish_seen_subcommand_from refresh-clients' -l json -d 'Print the report as JSON'

# set-endpoint HOST[:PORT]
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-endpoint' -l public-port -x -d 'Public port clients connect to, if different from listen port'
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-endpoint' -l no-public-port -d 'Remove public_port: clients connect to listen_port'

# rotate-root
complete -c corvane-ctl -n '__fish_seen_subcommand_from rotate-root' -s p -l passphrase -r -F -d 'Path to file containing passphrase/mantra, or - for stdin'

# set-endpoint, rotate-root: the follow-ups
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-endpoint rotate-root' -l reload -d 'Automatically reload the local server if running'
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-endpoint rotate-root' -l sync -d 'Automatically PUSH the config to a remote server'
complete -c corvane-ctl -n '__fish_seen_subcommand_from set-endpoint rotate-root' -l control-url -x -d 'Control API URL (for reload/sync)'

# enable-client, set-client: the expiry
complete -c corvane-ctl -n '__fish_seen_subcommand_from enable-client set-client' -l expires -x -d 'Access ends: YYYY-MM-DD, an RFC 3339 date-time, or Nd / Nh from now'
complete -c corvane-ctl -n '__fish_seen_subcommand_from enable-client set-client' -l no-expiry -d 'Remove the expiry: access does not end by itself'

# set-client PEER_ID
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

# backup
complete -c corvane-ctl -n '__fish_seen_subcommand_from backup' -s o -l output -r -F -d 'Write the backup to PATH: a file, a directory to name it in, or - for stdout'
complete -c corvane-ctl -n '__fish_seen_subcommand_from backup' -l recipient -x -d 'Also encrypt to this age recipient (age1...); may be repeated'
complete -c corvane-ctl -n '__fish_seen_subcommand_from backup' -l keep -x -d 'With a directory: then delete all but the newest N backups there'
complete -c corvane-ctl -n '__fish_seen_subcommand_from backup' -l json -d 'Print the result as one JSON object'

# backup-key
complete -c corvane-ctl -n '__fish_seen_subcommand_from backup-key' -l identity -d 'Print the secret identity (AGE-SECRET-KEY-1...) the mantra gives instead of the recipient'
complete -c corvane-ctl -n '__fish_seen_subcommand_from backup-key' -s p -l passphrase -r -F -d 'With --identity: path to file containing passphrase/mantra, or - for stdin'

# restore
complete -c corvane-ctl -n '__fish_seen_subcommand_from restore' -s p -l passphrase -r -F -d 'Open it with the mantra: path to file containing it, or - for stdin'
complete -c corvane-ctl -n '__fish_seen_subcommand_from restore' -s i -l identity -r -F -d 'Open it with an age identity file (AGE-SECRET-KEY-1... lines)'
complete -c corvane-ctl -n '__fish_seen_subcommand_from restore' -l dry-run -d 'Check the whole backup and list what would be written; write nothing'
complete -c corvane-ctl -n '__fish_seen_subcommand_from restore' -l json -d 'Print the result as one JSON object'
complete -c corvane-ctl -n '__fish_seen_subcommand_from restore' -F

# history [PEER_ID]
complete -c corvane-ctl -n '__fish_seen_subcommand_from history; and __corvane_ctl_first_argument' -a '(__corvane_ctl_peer_ids)' -d 'Peer ID'
complete -c corvane-ctl -n '__fish_seen_subcommand_from history' -l since -x -d 'Only the changes from then on: YYYY-MM-DD, an RFC 3339 date-time, or Nd / Nh ago'
complete -c corvane-ctl -n '__fish_seen_subcommand_from history' -l json -d 'Print the recorded lines as a JSON array'

# help SUBCOMMAND
complete -c corvane-ctl -n '__fish_seen_subcommand_from help' -a "$commands"
