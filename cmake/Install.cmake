# Install rules and the Debian package (scripts/package.sh runs cpack -G DEB).
# Layout below the prefix (/usr for the package):
#   lib/torvane/      the executables; torvane-netd, the network helper, alone is root:torvane 0750
#                     with capabilities (set after install), the programs hold none
#   share/torvane/    the read-only resources a new program home is made from
#   bin/              links to the programs a user starts
#   share/applications, share/icons/hicolor   the menu entry and its icon
# An installed program makes its writable home under $XDG_DATA_HOME/torvane.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_programs torvane-cli torvane-devsim)
set(_links torvane-cli torvane-devsim)
if(TARGET Torvane)
  list(APPEND _programs Torvane)
  list(APPEND _links torvane)
endif()
if(TARGET Torvane_M)
  list(APPEND _programs Torvane_M)  # started by Torvane from its own folder: no link
endif()
install(TARGETS ${_programs} torvane-netd RUNTIME DESTINATION ${TORVANE_INSTALL_PROGRAMS_DIR})

# The links in bin/ are relative, so the tree can be moved as a whole.
set(_link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${_link_dir})
file(RELATIVE_PATH _bin_to_programs "/bin" "/${TORVANE_INSTALL_PROGRAMS_DIR}")
foreach(_link IN LISTS _links)
  set(_target ${_link})
  if(_link STREQUAL "torvane")
    set(_target Torvane)
  endif()
  file(CREATE_LINK ${_bin_to_programs}/${_target} ${_link_dir}/${_link} SYMBOLIC)
  install(FILES ${_link_dir}/${_link} DESTINATION bin)
endforeach()

install(DIRECTORY resources/ DESTINATION ${TORVANE_INSTALL_DATA_DIR}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  PATTERN README EXCLUDE)

set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
if(TARGET Torvane)
  install(FILES ${_pkg}/torvane.desktop DESTINATION share/applications)
  install(FILES ${_pkg}/torvane.svg DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES ${_pkg}/torvane.png DESTINATION share/icons/hicolor/48x48/apps)
endif()

# ---- The Debian package ----
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VENDOR "Torvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Torvane developers <developers@torvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set-up tool for networked intercom devices")
# The synopsis is the summary above; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Torvane finds the intercom devices on a site's LAN (door stations, indoor
monitors, video phones, access-control units), even those whose addresses do
not match the PC's subnet, changes their network settings, resets them,
pushes configuration to many devices at once and upgrades their firmware,
serving the files over TFTP and HTTP.

The package holds the window program, torvane-cli for scripts and
torvane-devsim, a device simulator. The programs hold no privilege: they
start torvane-netd, a small helper that alone holds the capabilities for
packet capture and the low UDP ports, and which members of the group torvane
may run.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries found from the binaries: the web server the HTTP
# service starts, and setcap and groupadd for the post-install step.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nginx-light | nginx, libcap2-bin, passwd")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(TORVANE_PACKAGED_PROGRAMS "")
foreach(_program IN LISTS _programs)
  string(APPEND TORVANE_PACKAGED_PROGRAMS " ${CMAKE_INSTALL_PREFIX}/${TORVANE_INSTALL_PROGRAMS_DIR}/${_program}")
endforeach()
string(STRIP "${TORVANE_PACKAGED_PROGRAMS}" TORVANE_PACKAGED_PROGRAMS)
set(TORVANE_PACKAGED_PROGRAMS_DIR "${CMAKE_INSTALL_PREFIX}/${TORVANE_INSTALL_PROGRAMS_DIR}")
set(TORVANE_PACKAGED_HELPER "${TORVANE_PACKAGED_PROGRAMS_DIR}/torvane-netd")
set(_control ${CMAKE_BINARY_DIR}/debian)
configure_file(${_pkg}/postinst.in ${_control}/postinst @ONLY)
configure_file(${_pkg}/postrm.in ${_control}/postrm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_control}/postinst ${_control}/postrm)

# Debian wants the copyright, a changelog and manual pages, compressed at maximum without a timestamp.
string(TIMESTAMP TORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_pkg}/changelog.in ${_control}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${_control}/changelog RESULT_VARIABLE _gzip)
if(NOT _gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${_control}/changelog")
endif()
install(FILES ${_pkg}/copyright ${_control}/changelog.gz DESTINATION share/doc/torvane)
foreach(_link IN LISTS _links)
  if(_link STREQUAL "torvane-cli")
    continue()  # written from the declared commands at build time (cli/CMakeLists.txt)
  endif()
  file(COPY_FILE ${_pkg}/man/${_link}.1 ${_control}/${_link}.1)
  execute_process(COMMAND gzip -9nf ${_control}/${_link}.1 RESULT_VARIABLE _gzip)
  if(NOT _gzip EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${_control}/${_link}.1")
  endif()
  install(FILES ${_control}/${_link}.1.gz DESTINATION share/man/man1)
endforeach()

install(FILES ${TORVANE_CLI_MAN}.gz DESTINATION share/man/man1)
install(FILES ${TORVANE_CLI_COMPLETION} DESTINATION share/bash-completion/completions RENAME torvane-cli)

include(CPack)
