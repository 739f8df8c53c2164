#!/usr/bin/env bash
# The site owner's build settings: good values end up in the generated header, bad ones stop
# cmake with a message that says what is wrong.
set -u
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-settings.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
passed=0

# expect ok|fail, what to find in the output or the header, then the cache settings
check() {
  local expect=$1 needle=$2; shift 2
  local dir="$scratch/b$((passed + failures))"
  local out
  out=$(cmake -S "$source_dir" -B "$dir" -DTESSALINE_BUILD_TESTS=OFF "$@" 2>&1)
  local status=$?
  local header="$dir/generated/build_config.h"
  local seen="$out"
  [ -f "$header" ] && seen="$seen
$(cat "$header")"
  if { [ "$expect" = ok ] && [ $status -eq 0 ]; } || { [ "$expect" = fail ] && [ $status -ne 0 ]; }; then
    if grep -qF -- "$needle" <<<"$seen"; then
      passed=$((passed + 1))
      return
    fi
  fi
  failures=$((failures + 1))
  echo "FAILED: $* (expected $expect with '$needle', cmake exited $status)"
  echo "$out" | tail -n 8
}

check ok 'kHomeUrl = "https://tessaline-site.example/app-home/"'
check ok 'site host is still the placeholder'
check ok 'kHomeUrl = "https://www.example.org/app-home/"' -DTESSALINE_SITE_HOST=www.example.org
check ok 'kHomeUrl = "http://127.0.0.1:8080/app-home/"' -DTESSALINE_HOME_URL=http://127.0.0.1:8080/app-home/
check ok 'kPushAppId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427"' -DTESSALINE_PUSH_APP_ID=1b4e28ba-2fa1-41d2-883f-0016d3cca427
check fail 'canonical UUID' -DTESSALINE_PUSH_APP_ID=1B4E28BA-2FA1-41D2-883F-0016D3CCA427
check fail 'canonical UUID' -DTESSALINE_PUSH_APP_ID=1b4e28ba-2fa1-41d2-883f-0016d3cca42
check fail 'canonical UUID' '-DTESSALINE_PUSH_APP_ID={1b4e28ba-2fa1-41d2-883f-0016d3cca427}'
check fail 'canonical UUID' -DTESSALINE_PUSH_APP_ID=1b4e28ba2fa141d2883f0016d3cca427abcd
check fail 'is not a host name' '-DTESSALINE_SITE_HOST=evil"host'
check fail 'is not a host name' '-DTESSALINE_SITE_HOST=a/b'
check fail 'is not an http(s)' '-DTESSALINE_HOME_URL=https://x.example/"; system("x'
check fail 'is not an http(s)' -DTESSALINE_HOME_URL=ftp://x.example/app-home/
check fail 'is not a reverse-DNS id' -DTESSALINE_APPLICATION_ID=tessaline

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
