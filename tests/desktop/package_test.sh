#!/usr/bin/env bash
# Builds the Debian package from this build with cpack and checks what it holds: the control
# fields (the library dependencies found by dpkg-shlibdeps among them), the desktop files under
# /usr with their Exec pointing there too, and no program but the application, stripped.
# usage: package_test.sh CPACK BUILD_DIR VERSION APPLICATION_ID
set -uo pipefail
cpack=$1 build_dir=$2 version=$3 id=$4
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/common.sh"
scratch_dir

if ! (cd "$build_dir" && "$cpack" -G DEB -B "$scratch/out" --config "$build_dir/CPackConfig.cmake") \
     >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"; exit 1
fi
arch=$(dpkg --print-architecture)
deb="$scratch/out/tessaline_${version}_${arch}.deb"
check_true "the package is named tessaline_${version}_${arch}.deb" test -f "$deb"
[ -f "$deb" ] || { ls "$scratch/out"; finish; }

field() { dpkg-deb -f "$deb" "$1"; }
check "Package" "$(field Package)" tessaline
check "Version" "$(field Version)" "$version"
check "Architecture" "$(field Architecture)" "$arch"
check "Section" "$(field Section)" web
check_true "Maintainer is set" test -n "$(field Maintainer)"
check_true "Homepage is an https address" grep -q '^https://' <<<"$(field Homepage)"
depends=$(field Depends)
echo "     Depends: $depends"
for library in libgtk-4-1 libwebkitgtk-6.0-4 libc6 librsvg2-common; do
  check_true "Depends names $library" grep -q "\b$library\b" <<<"$depends"
done

recommends=$(field Recommends)
echo "     Recommends: $recommends"
for package in hunspell-fr gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav; do
  check_true "Recommends names $package" grep -q "\b$package\b" <<<"$recommends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
icons=./usr/share/icons/hicolor
for path in ./usr/bin/tessaline \
            "./usr/share/applications/$id.desktop" \
            "./usr/share/dbus-1/services/$id.service" \
            "./usr/share/metainfo/$id.metainfo.xml" \
            "$icons/scalable/apps/$id.svg" \
            "$icons/48x48/apps/$id.png" "$icons/128x128/apps/$id.png" "$icons/256x256/apps/$id.png"; do
  check_true "holds $path" grep -qxF "$path" <<<"$contents"
done

dpkg-deb -x "$deb" "$scratch/root"
# The package is installed under /usr whatever prefix the build was configured with, so the
# launchers must name the program there.
check "desktop entry Exec" "$(desktop_key "$scratch/root/usr/share/applications/$id.desktop" Exec)" /usr/bin/tessaline
check "D-Bus service Exec" "$(desktop_key "$scratch/root/usr/share/dbus-1/services/$id.service" Exec)" /usr/bin/tessaline

# Test programs and helpers live in the same build folder; only the application may ship.
programs=$(cd "$scratch/root" && find . -type f -exec file {} + | grep ELF)
check "the only program is the application" "$(cut -d: -f1 <<<"$programs")" ./usr/bin/tessaline
check_true "and it is stripped" grep -q ", stripped" <<<"$programs"

finish
