# What `cmake --install` lays out, in the places of the file system hierarchy: programs in bin/, the
# system library, the module folder and entry.cgi in the package's own library folder, the page, the
# strings and the manual pages under share/. Every program and library is installed here, where it is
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

foreach(program kalo-webapi kalo-connlog kalo-user kalo-system kalo-web-prune kaloctl)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${kalo_lib_from_bin}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The root service is started by systemd, never by a user: it goes to sbin/.
if(TARGET kalo-rootd)
  set_target_properties(kalo-rootd PROPERTIES INSTALL_RPATH "$ORIGIN/${kalo_lib_from_sbin}")
  install(TARGETS kalo-rootd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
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

# The manual pages are made at build time; what the build made is installed.
if(KALO_MAN_PAGES)
  install(FILES ${KALO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
else()
  install(DIRECTORY ${CMAKE_BINARY_DIR}/share/man/ DESTINATION ${CMAKE_INSTALL_MANDIR} OPTIONAL
          FILES_MATCHING PATTERN "*.[1-8]")
endif()

# The audit log's rotation, where the tree has one.
file(GLOB kalo_logrotate ${CMAKE_SOURCE_DIR}/share/logrotate/* ${CMAKE_SOURCE_DIR}/packaging/logrotate/*)
if(kalo_logrotate)
  install(FILES ${kalo_logrotate} DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
endif()
