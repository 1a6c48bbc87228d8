# What `cmake --install` puts in place and `cpack` packages: the programs into bin/ and their
# manual pages into share/man/man1.
include(GNUInstallDirs)

install(TARGETS tps_benchmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The preflight answers the question a run leaves open (why did the requests fail?), so it
# goes wherever the benchmark goes, under a name that says whose it is.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/preflight.sh
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tps_preflight)
set(manual_pages tps_benchmark.1 tps_preflight.1)
if(TPS_BUILD_STAND_IN)
  install(TARGETS stand_in_node RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND manual_pages stand_in_node.1)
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

# The DEB package. Its Depends line comes from the binaries' shared libraries
# (dpkg-shlibdeps, in dpkg-dev), so it follows whatever the build links.
set(TPS_PACKAGE_CONTACT "tps_benchmark maintainers <maintainers@localhost>"
    CACHE STRING "Maintainer of the DEB package (name <address>)")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tps-benchmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TPS_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "tps_benchmark sends a fixed schedule of 830 POST requests to the ledger node at\n"
    "http://127.0.0.1:8080 (funding, warm-up and three bursts of concurrent\n"
    "requests) and reports throughput and latency of each burst. It changes the\n"
    "node's state. tps_preflight sends one request of each kind and shows each\n"
    "answer, to find out why a run's requests failed. stand_in_node is a local\n"
    "stand-in for the node, for trying the benchmark out and for testing.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
