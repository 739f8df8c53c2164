# shellcheck shell=bash
# Helpers shared by the desktop-integration tests; sourced, not run.

failures=0

# check NAME ACTUAL EXPECTED: one named comparison; a mismatch is reported and counted.
check() {
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: got '$2', expected '$3'"
    failures=$((failures + 1))
  fi
}

# check_true NAME COMMAND...: passes when the command succeeds.
check_true() {
  local name=$1; shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
}

# desktop_key FILE KEY: the value of an untranslated key in a desktop entry or D-Bus service file.
desktop_key() {
  sed -n "s/^$2=//p" "$1"
}

# scratch_dir: a temporary folder removed when the test exits.
scratch_dir() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-desktop.XXXXXX")
  # WebKit's helper processes may still be writing their caches as they exit.
  trap 'rm -rf "$scratch" 2>/dev/null || true' EXIT
}
