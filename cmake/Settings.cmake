# The tool's defaults. A build may change them with -D; at run time the
# configuration files, the environment and the batch program's flags may
# change them again (src/settings/settings_loader.h).
set(VERODE_SERVICE_HOST "127.0.0.1:8931" CACHE STRING
    "Catalogue service host[:port]; may start with https:// for a service that offers it")
set(VERODE_OPAC_HOST "opac.nlc.cn" CACHE STRING "National library OPAC host")
set(VERODE_AGENCY_NAME "VeRode编目服务" CACHE STRING
    "Cataloguing agency written into 801 $b of the records the tool builds (UTF-8)")
set(VERODE_CONTACT_LINE "如需帮助，请联系本单位编目部。" CACHE STRING
    "Contact line shown in the main window (UTF-8)")
set(VERODE_SYSTEM_CONFIG_FILE "/etc/verode/verode.conf" CACHE STRING
    "Machine-wide configuration file read before the user's own")
set(VERODE_FAILURE_PAUSE_MS 20000 CACHE STRING "Pause after a failed request, in milliseconds")
set(VERODE_HTTP_CONNECT_TIMEOUT_MS 10000 CACHE STRING "HTTP connect time-out, in milliseconds")
set(VERODE_HTTP_TOTAL_TIMEOUT_MS 60000 CACHE STRING "HTTP whole-request time-out, in milliseconds")

foreach(var VERODE_FAILURE_PAUSE_MS VERODE_HTTP_CONNECT_TIMEOUT_MS VERODE_HTTP_TOTAL_TIMEOUT_MS)
    if(NOT ${var} MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${var} must be a whole number of milliseconds, not '${${var}}'")
    endif()
endforeach()

# The texts land in C++ string literals: escape what would end one early.
foreach(var VERODE_SERVICE_HOST VERODE_OPAC_HOST VERODE_AGENCY_NAME VERODE_CONTACT_LINE
            VERODE_SYSTEM_CONFIG_FILE)
    string(REPLACE "\\" "\\\\" ${var}_LITERAL "${${var}}")
    string(REPLACE "\"" "\\\"" ${var}_LITERAL "${${var}_LITERAL}")
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/src/settings/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/verode/build_settings.h @ONLY)
