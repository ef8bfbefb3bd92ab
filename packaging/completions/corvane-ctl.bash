# bash completion for corvane-ctl                          -*- shell-script -*-

_corvane_ctl_peer_ids() {
  # The peer_id values of server.toml in the directory the command line
  # names with -C (the current one without), read as text: completing must
  # not run a key derivation, and a file that cannot be read gives nothing.
  local dir=. word i id
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -C) word=${COMP_WORDS[i + 1]}; ((i++)) ;;
      -C*) word=${word#-C} ;;
      *) break ;;
    esac
    [[ $word == "~" || $word == "~/"* ]] && word=$HOME${word#\~}
    if [[ $word == /* ]]; then dir=$word; else dir=$dir/$word; fi
  done
  local file=$dir/server.toml
  [[ -f $file && -r $file ]] || return
  COMPREPLY=()
  # bash inserts a candidate as it stands: each is quoted for the shell, so
  # that an id is one word and nothing in it runs. The word typed so far may
  # be the id or its quoted form.
  local quoted
  while IFS= read -r id; do
    printf -v quoted '%q' "$id"
    [[ $id == "$1"* || $quoted == "$1"* ]] && COMPREPLY+=("$quoted")
  done < <(sed -n -e 's/^[[:space:]]*peer_id[[:space:]]*=[[:space:]]*"\([^"\\]*\)".*/\1/p' \
                  -e "s/^[[:space:]]*peer_id[[:space:]]*=[[:space:]]*'\([^']*\)'.*/\1/p" -- "$file" 2>/dev/null |
           sort -u)
}

_corvane_ctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="gen-root bootstrap add-client reload status peers push show-client verify-root list-clients disable-client enable-client remove-client rekey-client rename-client check refresh-clients set-endpoint rotate-root set-client expire backup backup-key restore history help"

  # The subcommand is the first word after the program name that is not an
  # option or the directory of -C.
  local sub="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -C) ((i++)) ;;
      -*) ;;
      *)
        sub=${COMP_WORDS[i]}
        break
        ;;
    esac
  done
  if [[ -z $sub ]]; then
    if [[ $prev == -C ]]; then
      COMPREPLY=($(compgen -d -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands -C -h --help" -- "$cur"))
    fi
    return
  fi

  local opts
  case $sub in
    gen-root) opts="-h --help" ;;
    bootstrap) opts="-l --listen -p --passphrase --force --public-port -h --help" ;;
    add-client) opts="--reload --sync --control-url --ip --qr --qr-file --json --if-missing --expires --note -h --help" ;;
    reload | status | peers | push) opts="--url -h --help" ;;
    show-client) opts="--qr --qr-file --json -h --help" ;;
    verify-root) opts="-p --passphrase -h --help" ;;
    list-clients) opts="--json -h --help" ;;
    disable-client | remove-client) opts="--reload --sync --control-url --ip -h --help" ;;
    enable-client) opts="--reload --sync --control-url --ip --expires --no-expiry -h --help" ;;
    rekey-client | rename-client) opts="--reload --sync --control-url --ip --qr --qr-file -h --help" ;;
    check) opts="--json -h --help" ;;
    refresh-clients) opts="--dry-run --json -h --help" ;;
    set-endpoint) opts="--public-port --no-public-port --reload --sync --control-url -h --help" ;;
    rotate-root) opts="-p --passphrase --reload --sync --control-url -h --help" ;;
    set-client) opts="--reload --sync --control-url --ip --expires --no-expiry --note --no-note -h --help" ;;
    expire) opts="--reload --sync --control-url --dry-run --json -h --help" ;;
    backup) opts="-o --output --recipient --keep --json -h --help" ;;
    backup-key) opts="--identity -p --passphrase -h --help" ;;
    restore) opts="-p --passphrase -i --identity --dry-run --json -h --help" ;;
    history) opts="--since --json -h --help" ;;
    help)
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return
      ;;
    *) return ;;
  esac

  case $prev in
    -p | --passphrase | -i | --identity)
      # A mantra or identity file, or "-" for standard input.
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --qr-file)
      # An image to write: directories, and the names that end as it must.
      COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.png' -- "$cur") $(compgen -f -X '!*.svg' -- "$cur"))
      return
      ;;
    -o | --output)
      # A file or a directory to write the backup in.
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -l | --listen | --public-port | --control-url | --ip | --url | --expires | --note | --recipient | --keep | --since)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    return
  fi
  # Which positional argument is being completed: 0 for the first.
  local positional=0 j
  for ((j = i + 1; j < COMP_CWORD; j++)); do
    case ${COMP_WORDS[j]} in
      -l | --listen | -p | --passphrase | --public-port | --control-url | --ip | --url | --expires | --note | --qr-file | -o | --output | --recipient | --keep | -i | --identity | --since) ((j++)) ;;
      -*) ;;
      *) ((positional++)) ;;
    esac
  done
  case $sub in
    gen-root | restore) COMPREPLY=($(compgen -f -- "$cur")) ;;
    refresh-clients) _corvane_ctl_peer_ids "$cur" ;;
    show-client | disable-client | enable-client | remove-client | rekey-client | set-client | rename-client | history)
      ((positional == 0)) && _corvane_ctl_peer_ids "$cur"
      ;;
  esac
}

complete -F _corvane_ctl corvane-ctl
