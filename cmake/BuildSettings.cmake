# The settings a site owner gives at build time. The program reads nothing at run time,
# so everything it needs to know about its site is fixed here and written into a header.

set(TESSALINE_SITE_HOST "tessaline-site.example" CACHE STRING
    "Host name of the site the application presents")
set(TESSALINE_HOME_URL "" CACHE STRING
    "Home page address; empty means https://<TESSALINE_SITE_HOST>/app-home/")
set(TESSALINE_PUSH_APP_ID "00000000-0000-0000-0000-000000000000" CACHE STRING
    "Push application identifier (canonical lower-case UUID)")
set(TESSALINE_APPLICATION_ID "org.tessaline.Tessaline" CACHE STRING
    "Reverse-DNS application id")

# The values end up inside C string literals, so anything that could break out of one is refused.
if(NOT TESSALINE_SITE_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
  message(FATAL_ERROR "TESSALINE_SITE_HOST='${TESSALINE_SITE_HOST}' is not a host name")
endif()

if(TESSALINE_HOME_URL STREQUAL "")
  set(TESSALINE_EFFECTIVE_HOME_URL "https://${TESSALINE_SITE_HOST}/app-home/")
else()
  set(TESSALINE_EFFECTIVE_HOME_URL "${TESSALINE_HOME_URL}")
endif()
if(NOT TESSALINE_EFFECTIVE_HOME_URL MATCHES "^https?://[^/\"\\ ]+/[^\"\\ ]*$")
  message(FATAL_ERROR "TESSALINE_HOME_URL='${TESSALINE_EFFECTIVE_HOME_URL}' is not an http(s) address")
endif()

string(LENGTH "${TESSALINE_PUSH_APP_ID}" _push_id_length)
if(NOT _push_id_length EQUAL 36 OR NOT TESSALINE_PUSH_APP_ID MATCHES
   "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  message(FATAL_ERROR
    "TESSALINE_PUSH_APP_ID='${TESSALINE_PUSH_APP_ID}' must be a 36-character lower-case "
    "canonical UUID such as 1b4e28ba-2fa1-41d2-883f-0016d3cca427")
endif()

if(NOT TESSALINE_APPLICATION_ID MATCHES "^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "TESSALINE_APPLICATION_ID='${TESSALINE_APPLICATION_ID}' is not a reverse-DNS id")
endif()

message(STATUS "Tessaline site host:   ${TESSALINE_SITE_HOST}   (set -DTESSALINE_SITE_HOST=...)")
message(STATUS "Tessaline home page:   ${TESSALINE_EFFECTIVE_HOME_URL}")
message(STATUS "Tessaline push app id: ${TESSALINE_PUSH_APP_ID}   (set -DTESSALINE_PUSH_APP_ID=...)")
if(TESSALINE_SITE_HOST MATCHES "\\.example$" AND TESSALINE_HOME_URL STREQUAL "")
  message(STATUS "Tessaline: the site host is still the placeholder; set TESSALINE_SITE_HOST for a real build")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
add_library(tessaline_config INTERFACE)
target_include_directories(tessaline_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
