#!/usr/bin/env bash
# Installs the application the way users and packagers do and checks what lands: the desktop
# entry and metainfo pass their validators, and the entry, the D-Bus service, the metainfo and the
# icons agree on one application id and on the installed program's path, for the default id, for
# another id, and for a prefix with spaces in it.
# usage: installed_files_test.sh CMAKE SOURCE_DIR BUILD_DIR VERSION PYTHON BINDIR DATAROOTDIR
set -uo pipefail
cmake=$1 source_dir=$2 build_dir=$3 version=$4 python=$5 bindir=$6 datarootdir=$7
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/common.sh"
scratch_dir

# A second configuration with another id, installed without building: it shows the files follow
# the configured id rather than the default the committed icons are named after.
other_id=org.example.SiteApp
other_tree="$scratch/other-tree"
if ! "$cmake" -S "$source_dir" -B "$other_tree" -DTESSALINE_BUILD_TESTS=OFF \
     -DTESSALINE_APPLICATION_ID=$other_id >"$scratch/other-configure.log" 2>&1; then
  cat "$scratch/other-configure.log"; exit 1
fi

metainfo_fields() {
  "$python" - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.findtext("id"))
print(root.findtext("launchable[@type='desktop-id']"))
print(root.find("releases/release").get("version"))
print(root.findtext("provides/binary"))
PY
}

# label | tree | application id | prefix folder | component ("" for everything)
cases="
default id|$build_dir|org.tessaline.Tessaline|prefix|
prefix with spaces|$build_dir|org.tessaline.Tessaline|a prefix with spaces|
other id|$other_tree|$other_id|other-prefix|desktop
"

while IFS='|' read -r label tree id folder component; do
  [ -n "$label" ] || continue
  echo "--- $label"
  prefix="$scratch/$folder"
  if ! "$cmake" --install "$tree" --prefix "$prefix" ${component:+--component "$component"} \
       >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"; failures=$((failures + 1)); continue
  fi
  share="$prefix/$datarootdir"
  desktop="$share/applications/$id.desktop"
  service="$share/dbus-1/services/$id.service"
  metainfo="$share/metainfo/$id.metainfo.xml"
  program="$prefix/$bindir/tessaline"

  out=$(desktop-file-validate "$desktop" 2>&1); rc=$?
  check "$label: desktop-file-validate is silent" "$rc:$out" "0:"
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1); rc=$?
  echo "$out" | sed 's/^/     /'
  check "$label: appstreamcli validate --no-net" "$rc" 0

  expected_exec=$program
  case "$program" in *" "*) expected_exec="\"$program\"" ;; esac
  check "$label: Exec starts the installed program" "$(desktop_key "$desktop" Exec)" "$expected_exec"
  check "$label: Icon" "$(desktop_key "$desktop" Icon)" "$id"
  # main() names the program after the application id, and GTK makes that the X11 class.
  check "$label: StartupWMClass" "$(desktop_key "$desktop" StartupWMClass)" "$id"
  check "$label: DBusActivatable" "$(desktop_key "$desktop" DBusActivatable)" true
  check "$label: D-Bus service Name" "$(desktop_key "$service" Name)" "$id"
  check "$label: D-Bus service Exec" "$(desktop_key "$service" Exec)" "$expected_exec"
  if [ -z "$component" ]; then
    check_true "$label: the program is installed where Exec points" test -x "$program"
  fi

  mapfile -t fields < <(metainfo_fields "$metainfo")
  check "$label: metainfo id" "${fields[0]:-}" "$id"
  check "$label: metainfo launchable" "${fields[1]:-}" "$id.desktop"
  check "$label: metainfo release" "${fields[2]:-}" "$version"
  check "$label: metainfo binary" "${fields[3]:-}" "$(basename "$program")"

  icons="$share/icons/hicolor"
  for size in 16 24 32 48 64 128 256 512; do
    png="$icons/${size}x${size}/apps/$id.png"
    dimensions=$(file -b "$png" 2>&1 | grep -o '[0-9]* x [0-9]*')
    check "$label: ${size}px icon" "$dimensions" "$size x $size"
  done
  for svg in "scalable/apps/$id.svg" "symbolic/apps/$id-symbolic.svg"; do
    check "$label: $svg" "$(file -b "$icons/$svg" 2>&1 | cut -d' ' -f1)" SVG
  done
done <<<"$cases"

# Characters a launcher would need escaped inside quotes are refused instead of written wrong.
echo "--- refused prefix"
out=$("$cmake" --install "$build_dir" --component desktop --prefix "$scratch/costs\$5" 2>&1); rc=$?
check "a prefix with \$ stops the install" "$rc" 1
check_true "and says why" grep -q "Cannot write a launcher" <<<"$out"
check_true "and leaves no desktop entry" test ! -e "$scratch/costs\$5/$datarootdir/applications"

finish
