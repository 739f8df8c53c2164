# A Debian package of exactly what `cmake --install` puts in place: run `cpack -G DEB` in the
# build folder. CPack installs under /usr (CPACK_PACKAGING_INSTALL_PREFIX) whatever prefix the
# build was configured with; the desktop files that name the program's path follow it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VENDOR "The Tessaline developers")
set(CPACK_PACKAGE_CONTACT "The Tessaline developers <developers@tessaline-site.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${TESSALINE_SITE_HOST}/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one website in its own window")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tessaline shows one website in a window of its own, the way a phone app would: a red top bar\n"
  "with the site's logo and a home button, the site's pages, and a bottom bar with back, forward\n"
  "and reload. Without a network it shows an offline panel, and logins and site data persist.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The build carries debug information; the package need not.
set(CPACK_STRIP_FILES ON)

# tessaline_<version>_<architecture>.deb, as Debian names packages.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from what the program links (dpkg-shlibdeps, from dpkg-dev); GTK's
# own dependencies bring the icon theme and fonts the window uses. They are added to the SVG image
# loader, which GTK only recommends: without it the icons Adwaita ships only as SVG (from Adwaita
# 48 on) draw as GTK's "image missing" picture.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "librsvg2-common")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What pages need beyond the libraries, installed with the program unless the user declines:
# French spelling (WebKit checks text fields with Enchant's Hunspell dictionaries; English comes
# with Enchant itself), and the GStreamer plugins for the media common sites play: WebM, Ogg and
# MP3 in -base and -good, H.264 and AAC (MP4) in -libav with -bad's parsers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "hunspell-fr, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav")

include(CPack)
