# Runs inside `cmake --install` (and cpack), where CMAKE_INSTALL_PREFIX is the prefix being
# installed to. data/CMakeLists.txt sets the TESSALINE_* variables it reads.

function(tessaline_under_prefix dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

tessaline_under_prefix("${TESSALINE_BINDIR}" _bindir)
tessaline_under_prefix("${TESSALINE_DATAROOTDIR}" _datadir)
set(_program "${_bindir}/${TESSALINE_PROGRAM_NAME}")

# Desktop entries and D-Bus services split Exec at spaces and give some characters a meaning.
# Double quotes cover spaces and the like; the characters that would still need escaping inside
# them are refused, rather than written into a launcher that starts nothing.
if(_program MATCHES "^[A-Za-z0-9/._+,:=@-]+$")
  set(TESSALINE_EXEC "${_program}")
elseif(_program MATCHES "[\"`$\\\\%\n]")
  message(FATAL_ERROR "Cannot write a launcher for '${_program}': choose an install prefix without \", `, $, \\ or %")
else()
  set(TESSALINE_EXEC "\"${_program}\"")
endif()
set(TESSALINE_STARTUP_WM_CLASS "${TESSALINE_APPLICATION_ID}")

# One folder per destination, so installs to different places at the same time (a test's prefix
# while cpack stages its /usr) do not overwrite each other's files before they are copied.
string(MD5 _key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_work "${TESSALINE_WORK_DIR}/${_key}")
set(_id "${TESSALINE_APPLICATION_ID}")
configure_file("${TESSALINE_TEMPLATES}/tessaline.desktop.in" "${_work}/${_id}.desktop" @ONLY)
configure_file("${TESSALINE_TEMPLATES}/tessaline.service.in" "${_work}/${_id}.service" @ONLY)
configure_file("${TESSALINE_TEMPLATES}/tessaline.metainfo.xml.in" "${_work}/${_id}.metainfo.xml" @ONLY)

file(INSTALL DESTINATION "${_datadir}/applications" TYPE FILE FILES "${_work}/${_id}.desktop")
file(INSTALL DESTINATION "${_datadir}/dbus-1/services" TYPE FILE FILES "${_work}/${_id}.service")
file(INSTALL DESTINATION "${_datadir}/metainfo" TYPE FILE FILES "${_work}/${_id}.metainfo.xml")
