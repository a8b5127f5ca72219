# What `cmake --install` lays out, in the places of the file system hierarchy: programs in bin/, the
# root service in sbin/, the system library, the module folder and entry.cgi in the package's own
# library folder, the PAM session module in the system's PAM module folder (libdir/security, multiarch
# on Debian), the page, the strings and the manual pages of the installed programs under share/. Every program and library is installed here, where it is
# guarded by if(TARGET), so a target that a tree does not define is simply left out.
include(GNUInstallDirs)

set(KALO_INSTALL_PKGLIBDIR "lib/kalo" CACHE STRING
    "The system library, webapi/ (the modules) and cgi/ (entry.cgi), under the prefix")
set(KALO_INSTALL_PKGDATADIR "${CMAKE_INSTALL_DATADIR}/kalo" CACHE STRING
    "The page (web/) and the strings (strings/), under the prefix")

# The installed programs find the library and the strings relative to their own place, so an install
# under any prefix (the package's staging folder, a test's) works as it stands.
file(RELATIVE_PATH kalo_lib_from_bin "/p/${CMAKE_INSTALL_BINDIR}" "/p/${KALO_INSTALL_PKGLIBDIR}")
file(RELATIVE_PATH kalo_lib_from_sbin "/p/${CMAKE_INSTALL_SBINDIR}" "/p/${KALO_INSTALL_PKGLIBDIR}")
file(RELATIVE_PATH kalo_share_from_lib "/p/${KALO_INSTALL_PKGLIBDIR}" "/p/${KALO_INSTALL_PKGDATADIR}")
set(CMAKE_INSTALL_RPATH "$ORIGIN/${kalo_lib_from_bin}")
if(TARGET kalosys)
  target_compile_definitions(kalosys PRIVATE KALO_SHARE_FROM_LIBRARY="${kalo_share_from_lib}")
endif()

set(kalo_installed_programs)
foreach(program kalo-webapi kalo-connlog kalo-user kalo-system kalo-web-prune kaloctl)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${kalo_lib_from_bin}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND kalo_installed_programs ${program})
  endif()
endforeach()
# Started by systemd (or by root), never by users.
if(TARGET kalo-rootd)
  set_target_properties(kalo-rootd PROPERTIES INSTALL_RPATH "$ORIGIN/${kalo_lib_from_sbin}")
  install(TARGETS kalo-rootd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  list(APPEND kalo_installed_programs kalo-rootd)
endif()
# Where pam.d names it by its absolute path (kalo-system install).
if(TARGET pam_kalo_session)
  install(TARGETS pam_kalo_session LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/security)
endif()
if(TARGET kalosys)
  install(TARGETS kalosys LIBRARY DESTINATION ${KALO_INSTALL_PKGLIBDIR} NAMELINK_SKIP)
endif()
if(TARGET webapi-CurrentConnection)
  # Its INSTALL_RPATH ($ORIGIN/..) points from webapi/ to the library.
  install(TARGETS webapi-CurrentConnection LIBRARY DESTINATION ${KALO_INSTALL_PKGLIBDIR}/webapi)
endif()
if(TARGET entry.cgi)
  set_target_properties(entry.cgi PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS entry.cgi RUNTIME DESTINATION ${KALO_INSTALL_PKGLIBDIR}/cgi)
endif()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION ${KALO_INSTALL_PKGDATADIR}/web)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/share/strings/ DESTINATION ${KALO_INSTALL_PKGDATADIR}/strings)

# The manual pages are made at build time; those of the installed programs are installed (the fake
# server is the tests' and the demo's, not the package's).
foreach(page ${KALO_MAN_PAGES})
  get_filename_component(page_name ${page} NAME)
  string(REGEX REPLACE "\\.[1-8]$" "" page_program "${page_name}")
  string(REGEX MATCH "[1-8]$" page_section "${page_name}")
  if(page_program IN_LIST kalo_installed_programs)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${page_section})
  endif()
endforeach()

# The audit log's rotation, where the tree has one.
file(GLOB kalo_logrotate ${CMAKE_SOURCE_DIR}/share/logrotate/* ${CMAKE_SOURCE_DIR}/packaging/logrotate/*)
if(kalo_logrotate)
  # Under the prefix (the package's build names /etc): an install into a test's prefix must not write
  # the machine's own configuration.
  install(FILES ${kalo_logrotate} DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
endif()
