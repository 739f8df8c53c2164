#!/usr/bin/env bash
# Installs into a temporary prefix and starts the installed program the ways a desktop does, on a
# private X display and session bus of its own: directly, then through D-Bus activation of the
# installed service. Each time the window must show with the X11 class the desktop entry
# promises and with the icon found in the prefix's hicolor theme, and a launch while it runs must
# bring back the same instance instead of starting another.
# usage: launch_test.sh CMAKE BUILD_DIR APPLICATION_ID
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/common.sh"

# The top bar's red, 0xFFCF2017 as an opaque ARGB pixel, which only our icon paints.
readonly ICON_RED=4291764247

# Inner part: runs on the private display and bus.
if [ "${1:-}" = "--on-private-session" ]; then
  prefix=$2 id=$3
  desktop="$prefix/share/applications/$id.desktop"
  wm_class=$(desktop_key "$desktop" StartupWMClass)

  # Prints the id of the application's visible window once it is mapped. GDK's hidden leader
  # window carries the application name too, hence --onlyvisible.
  wait_for_window() {
    timeout 60 xdotool search --sync --onlyvisible --name '^Tessaline$' 2>/dev/null | head -n 1
  }
  window_pid() { xprop -id "$1" -notype _NET_WM_PID | awk '{print $3}'; }
  visible_windows() { xdotool search --onlyvisible --name '^Tessaline$' 2>/dev/null | wc -l; }

  check_window() {
    local how=$1 win=$2
    check "$how: WM_CLASS" "$(xprop -id "$win" -notype WM_CLASS)" "WM_CLASS = \"$wm_class\", \"$wm_class\""
    check "$how: GTK application id" "$(xprop -id "$win" -notype _GTK_APPLICATION_ID)" \
      "_GTK_APPLICATION_ID = \"$id\""
    # GTK sets _NET_WM_ICON only when the icon name resolves in the icon theme.
    local red
    red=$(xprop -id "$win" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | tr ',' '\n' | grep -c "^ *$ICON_RED\$")
    check_true "$how: window icon is the installed one" test "$red" -gt 0
  }

  # label | how to start it
  launches="
started directly|$(desktop_key "$desktop" Exec)
started by D-Bus activation|gapplication launch $id
"
  while IFS='|' read -r how command; do
    [ -n "$how" ] || continue
    echo "--- $how"
    $command >"$XDG_CACHE_HOME/$how.log" 2>&1 &
    win=$(wait_for_window)
    if [ -z "$win" ]; then
      echo "FAIL $how: no window appeared"; cat "$XDG_CACHE_HOME/$how.log"
      failures=$((failures + 1)); continue
    fi
    pid=$(window_pid "$win")
    check_window "$how" "$win"

    # A second start while it runs goes through the bus to the running instance.
    gapplication launch "$id" >/dev/null 2>&1
    check "$how: launching again keeps one window" "$(visible_windows)" 1
    check "$how: and the same window" "$(wait_for_window)" "$win"
    check "$how: and no second process" "$(pgrep -c -x -f "$(desktop_key "$desktop" Exec)")" 1

    kill "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done <<<"$launches"
  finish
  exit 0
fi

cmake=$1 build_dir=$2 id=$3
scratch_dir
prefix="$scratch/prefix"
if ! "$cmake" --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"; exit 1
fi
mkdir -p "$scratch/data" "$scratch/cache" "$scratch/config" "$scratch/state" "$scratch/runtime"
chmod 700 "$scratch/runtime"
# The prefix comes first in XDG_DATA_DIRS, which is where GTK looks for icon themes and where
# the bus daemon started below looks for D-Bus services.
export XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_DATA_HOME="$scratch/data" \
       XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
       XDG_RUNTIME_DIR="$scratch/runtime"
export GTK_A11Y=none NO_AT_BRIDGE=1
# A display and bus of its own: other tests' windows are titled Tessaline too, and the
# application is single-instance on whatever session bus it finds.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- "$here/launch_test.sh" --on-private-session "$prefix" "$id" 2> >(grep -v "fd limit" >&2)
