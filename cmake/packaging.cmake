# What `cmake --install` puts in place and `cpack` packages: the programs into bin/ and their
# manual pages into share/man/man1.
include(GNUInstallDirs)

install(TARGETS tps_benchmark tps_report_json tps_compare RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The preflight answers the question a run leaves open (why did the requests fail?), so it
# goes wherever the benchmark goes, under a name that says whose it is.
# The installed copy has the version written in (--version); the source tree's reads it from
# this project's CMakeLists.txt.
configure_file(${PROJECT_SOURCE_DIR}/scripts/preflight.sh ${PROJECT_BINARY_DIR}/scripts/tps_preflight
               @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/scripts/tps_preflight DESTINATION ${CMAKE_INSTALL_BINDIR})
# A series runs the benchmark and tps_compare, and finds them beside itself.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/series.sh
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tps_series)
set(manual_pages tps_benchmark.1 tps_preflight.1 tps_report_json.1 tps_compare.1 tps_series.1)
if(TPS_BUILD_STAND_IN AND NOT TPS_STAND_IN_PROGRAM)
  install(TARGETS stand_in_node RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND manual_pages tps_stand_in_node.1)
endif()

# The pages name the version; they are installed compressed, as Debian expects, and without a
# time stamp in the gzip header, so that the same page gives the same bytes.
set(compressed_pages)
foreach(page IN LISTS manual_pages)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND gzip -9 -n -f -k ${page}
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
    VERBATIM)
  list(APPEND compressed_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${compressed_pages})
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What a Debian system expects in share/doc/<package> of every package, and what the licence
# asks to travel with every copy: the terms as a machine-readable copyright file, made here
# from LICENSE so that they are written once, and the changelog, compressed like the pages.
set(TPS_PACKAGE_NAME tps-benchmark)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the terms")
endif()
set(TPS_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_terms)
# The terms as the body of a License field: every line indented by one space, an empty line
# written as " .".
string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REPLACE "\n" "\n " license_terms "${license_terms}")
set(TPS_LICENSE_TEXT " ${license_terms}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/copyright.in ${PROJECT_BINARY_DIR}/deb/copyright
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog ${PROJECT_BINARY_DIR}/deb/changelog
               COPYONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/deb/changelog.gz
  COMMAND gzip -9 -n -f -k changelog
  DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/deb
  VERBATIM)
add_custom_target(package_documents ALL DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/deb/copyright ${PROJECT_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TPS_PACKAGE_NAME})

# The DEB package. Its Depends line comes from the binaries' shared libraries
# (dpkg-shlibdeps, in dpkg-dev), so it follows whatever the build links.
# The default names the authors at a domain reserved for examples, so that it looks and
# parses like an address but never reaches a stranger; whoever publishes the package sets
# their own (-DTPS_PACKAGE_CONTACT="Name <address>").
set(TPS_PACKAGE_CONTACT "The tps_benchmark authors <tps-benchmark@example.org>"
    CACHE STRING "Maintainer of the DEB package (name <address>)")
# Build directories configured before keep the earlier default, an address no mail can reach;
# it is replaced, whereas a maintainer set by hand stays.
if(TPS_PACKAGE_CONTACT STREQUAL "tps_benchmark maintainers <maintainers@localhost>")
  set_property(CACHE TPS_PACKAGE_CONTACT PROPERTY VALUE
               "The tps_benchmark authors <tps-benchmark@example.org>")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TPS_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TPS_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "tps_benchmark sends a fixed schedule of 830 POST requests to the ledger node at\n"
    "http://127.0.0.1:8080 (funding, warm-up and three bursts of concurrent\n"
    "requests) and reports throughput and latency of each burst. It changes the\n"
    "node's state. tps_preflight sends one request of each kind and shows each\n"
    "answer, to find out why a run's requests failed. tps_report_json reads a\n"
    "run's output back and writes its figures as JSON, failing when a figure misses\n"
    "a limit. tps_series runs the benchmark several times and keeps each run with\n"
    "the machine's facts; tps_compare shows how a set of runs spreads and whether\n"
    "a candidate's runs are better or worse than a baseline's beyond that spread.\n"
    "tps_stand_in_node is a local stand-in for the node, for trying the benchmark\n"
    "out and for testing.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Reproducible: the package's time stamps are SOURCE_DATE_EPOCH, by default the last commit's.
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/source_date.cmake.in
               ${PROJECT_BINARY_DIR}/deb/source_date.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/deb/source_date.cmake)
include(CPack)
