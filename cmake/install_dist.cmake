# Run by `cmake --install` (and cpack): writes the door server's systemd
# units and xinetd example for the prefix being installed into, since they
# name the installed artdesk-sysop, and installs them. The units go to
# PREFIX/lib/systemd/system, where systemd looks for /usr and /usr/local
# alike; the example goes to the documents.
#
# Set by the install code before this script: ARTDESK_DIST (the source's
# dist folder), ARTDESK_STAGE (a build folder for the written files) and
# ARTDESK_BINDIR, ARTDESK_DOCDIR (relative to the prefix, or absolute).

foreach(dir BINDIR DOCDIR)
  if(IS_ABSOLUTE "${ARTDESK_${dir}}")
    set(full_${dir} "${ARTDESK_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${ARTDESK_${dir}}")
  endif()
endforeach()
set(ARTDESK_BINDIR "${full_BINDIR}")
set(ARTDESK_DOCDIR "${full_DOCDIR}")

# A folder of its own for each destination: installs into two prefixes at
# once (the tests) must not write each other's files.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(ARTDESK_STAGE "${ARTDESK_STAGE}/${destination}")
file(MAKE_DIRECTORY "${ARTDESK_STAGE}/systemd" "${ARTDESK_STAGE}/xinetd")
set(units "")
foreach(unit artdesk-rlogin.socket artdesk-rlogin@.service artdesk-telnet.socket
             artdesk-telnet@.service artdesk-web.socket artdesk-web@.service)
  configure_file("${ARTDESK_DIST}/systemd/${unit}.in" "${ARTDESK_STAGE}/systemd/${unit}" @ONLY)
  list(APPEND units "${ARTDESK_STAGE}/systemd/${unit}")
endforeach()
configure_file("${ARTDESK_DIST}/xinetd/artdesk.in" "${ARTDESK_STAGE}/xinetd/artdesk" @ONLY)

file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES ${units})
file(INSTALL DESTINATION "${ARTDESK_DOCDIR}/examples/xinetd" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${ARTDESK_STAGE}/xinetd/artdesk")
file(REMOVE_RECURSE "${ARTDESK_STAGE}")
