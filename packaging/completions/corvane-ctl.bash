# bash completion for corvane-ctl                          -*- shell-script -*-

_corvane_ctl_peer_ids() {
  # Enrolled clients, named by their PEER_ID.client.toml in this directory.
  local f ids=()
  for f in *.client.toml; do
    [[ -e $f ]] && ids+=("${f%.client.toml}")
  done
  COMPREPLY=($(compgen -W "${ids[*]}" -- "$1"))
}

_corvane_ctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="gen-root bootstrap add-client reload status peers push show-client verify-root list-clients disable-client enable-client remove-client rekey-client check set-client expire help"

  # The subcommand is the first word after the program name that is not an option.
  local sub="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} != -* ]]; then
      sub=${COMP_WORDS[i]}
      break
    fi
  done
  if [[ -z $sub ]]; then
    COMPREPLY=($(compgen -W "$commands -h --help" -- "$cur"))
    return
  fi

  local opts
  case $sub in
    gen-root) opts="-h --help" ;;
    bootstrap) opts="-l --listen -p --passphrase --force --public-port -h --help" ;;
    add-client) opts="--reload --sync --control-url --ip --qr --json --if-missing --expires --note -h --help" ;;
    reload | status | peers | push) opts="--url -h --help" ;;
    show-client) opts="--qr --json -h --help" ;;
    verify-root) opts="-p --passphrase -h --help" ;;
    list-clients) opts="--json -h --help" ;;
    disable-client | remove-client) opts="--reload --sync --control-url --ip -h --help" ;;
    enable-client) opts="--reload --sync --control-url --ip --expires --no-expiry -h --help" ;;
    rekey-client) opts="--reload --sync --control-url --ip --qr -h --help" ;;
    check) opts="--json -h --help" ;;
    set-client) opts="--reload --sync --control-url --ip --expires --no-expiry --note --no-note -h --help" ;;
    expire) opts="--reload --sync --control-url --dry-run --json -h --help" ;;
    help)
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return
      ;;
    *) return ;;
  esac

  case $prev in
    -p | --passphrase)
      # A mantra file, or "-" for standard input.
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -l | --listen | --public-port | --control-url | --ip | --url | --expires | --note)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    return
  fi
  case $sub in
    gen-root) COMPREPLY=($(compgen -f -- "$cur")) ;;
    show-client | disable-client | enable-client | remove-client | rekey-client | set-client)
      _corvane_ctl_peer_ids "$cur"
      ;;
  esac
}

complete -F _corvane_ctl corvane-ctl
