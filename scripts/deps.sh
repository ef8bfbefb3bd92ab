# Installs the Debian packages the build (and, with "test", the tests) need.
# Sourced by the other scripts; prints to stderr only.
corvane_install_deps() {
  local pkgs=(g++ cmake ninja-build pkg-config libcli11-dev libsodium-dev
    libutf8proc-dev libtomlplusplus-dev nlohmann-json3-dev libcurl4-openssl-dev zlib1g-dev
    libfmt-dev libqrencode-dev)
  if [ "${1:-}" = test ]; then
    # OpenSSL is the second Ed25519 implementation the tests check keys
    # with, libargon2 the reference of the Argon2id kernels.
    pkgs+=(libgtest-dev libssl-dev libargon2-dev python3 zbar-tools)
    # The packaging tests: man page lint, completions run in their shells,
    # the .deb built with its library dependencies.
    pkgs+=(groff-base zsh fish dpkg-dev file lintian)
    # ACLs set and read around rewrites of server.toml.
    pkgs+=(acl)
    # A run killed at a chosen system call (strace -e inject).
    pkgs+=(strace)
    # The SVG QR code rendered to an image zbarimg reads.
    pkgs+=(librsvg2-bin)
    # Backups opened and made by the standard tools.
    pkgs+=(age tar)
  fi
  if [ "${1:-}" = package ]; then
    pkgs+=(dpkg-dev file)
  fi
  if [ "${1:-}" = fuzz ]; then
    # clang 14 cannot compile libstdc++ 12's <expected>; clang 19 can, and
    # libFuzzer's runtime comes with its compiler-rt package.
    pkgs+=(clang-19 libclang-rt-19-dev)
  fi
  if [ "${1:-}" = bench ]; then
    # The start-up baseline is a small program linked with libcrypto.
    pkgs+=(hyperfine argon2 time libssl-dev python3)
  fi
  local missing=()
  for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update >&2 || return 1
    apt-get install -y --no-install-recommends "${missing[@]}" >&2 || return 1
  fi
}
