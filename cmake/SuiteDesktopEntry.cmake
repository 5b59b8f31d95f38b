# Run by `cmake --install` (see suite_install_desktop_entry): writes one
# desktop entry whose program path, and for a login entry whose folder,
# follow the prefix the suite is being installed to, which
# `cmake --install --prefix` may set to another than the configured one.
# Expects SUITE_ENTRY_TEMPLATE, SUITE_ENTRY_STAGED, SUITE_ENTRY_AUTOSTART,
# SUITE_ENTRY_BINDIR, SUITE_ENTRY_DATADIR and SUITE_ENTRY_SYSCONFDIR (the
# install folders as configured, relative or absolute).

function(suite_entry_folder out folder)
  if(IS_ABSOLUTE "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

suite_entry_folder(CMAKE_INSTALL_FULL_BINDIR "${SUITE_ENTRY_BINDIR}")
if(SUITE_ENTRY_AUTOSTART)
  # As GNUInstallDirs places the system configuration: /etc for the
  # prefixes / and /usr, /etc/opt/... for /opt/..., else below the prefix.
  if(IS_ABSOLUTE "${SUITE_ENTRY_SYSCONFDIR}")
    set(configuration "${SUITE_ENTRY_SYSCONFDIR}")
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
    set(configuration "/${SUITE_ENTRY_SYSCONFDIR}")
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/(.*)$")
    set(configuration "/${SUITE_ENTRY_SYSCONFDIR}/opt/${CMAKE_MATCH_1}")
  else()
    set(configuration "${CMAKE_INSTALL_PREFIX}/${SUITE_ENTRY_SYSCONFDIR}")
  endif()
  set(destination "${configuration}/xdg/autostart")
else()
  suite_entry_folder(data "${SUITE_ENTRY_DATADIR}")
  set(destination "${data}/applications")
endif()

configure_file("${SUITE_ENTRY_TEMPLATE}" "${SUITE_ENTRY_STAGED}" @ONLY)
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${SUITE_ENTRY_STAGED}")
