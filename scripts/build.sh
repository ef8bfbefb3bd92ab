# The Release build of corvane-ctl that scripts/corvane-ctl and scripts/bench
# run. Sourced; prints to stderr only, apart from the result.

# Builds the program in build/release (tests off) when it is missing or
# stale and prints its path; on failure prints the build log to stderr and
# returns 1. $1 names the caller in the failure message.
corvane_release_build() {
  local root build log
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="$root/build/release"
  log="$root/build/release-build.log"
  mkdir -p "$root/build"
  if ! { [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF; } >"$log" 2>&1 ||
     ! cmake --build "$build" --target corvane-ctl >>"$log" 2>&1; then
    cat "$log" >&2
    echo "$1: build failed (log: $log)" >&2
    return 1
  fi
  echo "$build/corvane-ctl/corvane-ctl"
}
