# The Debian package, built by `cpack -G DEB` in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr (the settings then land in /etc/verode).
set(VERODE_PACKAGE_MAINTAINER "VeRode developers <verode@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME verode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The VeRode developers")
set(CPACK_PACKAGE_CONTACT ${VERODE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VERODE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack indents the long description and marks its empty line itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "fetch MARC records for a list of ISBNs
VeRode is for library cataloguers who have a pile of ISBNs and want the
catalogue records for them. For every ISBN of a text file it asks a
catalogue service for the book's MARC records, searches the national
library's web catalogue when the service has none, and writes the records
found, one ISO 2709 (UNIMARC) record a line, ready for import into a library
system, and the ISBNs that found nothing into a second file.

The package holds the window (verode), the same run on a terminal
(verode-batch) and a reference catalogue service (verode-service) with a
systemd unit.")
# The libraries come from the programs themselves (dpkg-shlibdeps); what they
# load at run time and the font for the Chinese window are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-arphic-uming")

if(EXISTS ${PROJECT_SOURCE_DIR}/dist/unix/verode.conf.example)
    file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles
         "${CMAKE_INSTALL_FULL_SYSCONFDIR}/verode/verode.conf\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
endif()

include(CPack)
