# Installing: the door and the sysop's tool in bin, their manual pages, the
# sample display files (which artdesk-sysop door32 seeds a new home with),
# the web server's page and the sample BBS tree in share/artdesk. `cpack -G DEB` makes a Debian
# package of the same.
include(GNUInstallDirs)
install(TARGETS artdesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET artdesk-sysop)
  install(TARGETS artdesk-sysop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY share/sample-bbs/BBS/DOORS/ARTDESK/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/artdesk/display)
install(DIRECTORY share/sample-bbs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/artdesk/sample-bbs)
# The web callers' page, which artdesk-sysop web serves (it finds it
# beside its bin), and the xterm.js it runs (share/web/vendor/xterm: the
# npm package's built files as published, at the version below; its
# licence is in the copyright file).
set(ARTDESK_XTERM_VERSION 6.0.0)
install(FILES share/web/index.html share/web/page.js share/web/page.css
        DESTINATION ${CMAKE_INSTALL_DATADIR}/artdesk/web)
install(FILES share/web/vendor/xterm/xterm.js share/web/vendor/xterm/xterm.css
        DESTINATION ${CMAKE_INSTALL_DATADIR}/artdesk/web/vendor/xterm)

set(ARTDESK_MAINTAINER "BrackvelArtDesk maintainers <maintainers@users.noreply.c-seed-29b6eb76.example>")
# The package's revision: the Debian changelog's newest entry must name
# this version and revision, and the maintainer of the control file.
set(ARTDESK_DEBIAN_REVISION 1)
# Read here at configure time, so configure again when they change.
set_property(
  DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS dist/debian/changelog LICENSE man/artdesk.1
                            man/artdesk-sysop.1 share/web/vendor/xterm/LICENSE)
file(STRINGS dist/debian/changelog changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^artdesk \\(${PROJECT_VERSION}-${ARTDESK_DEBIAN_REVISION}\\) ")
  message(FATAL_ERROR "dist/debian/changelog: the newest entry is not version "
                      "${PROJECT_VERSION}-${ARTDESK_DEBIAN_REVISION}: ${changelog_head}")
endif()
string(FIND "${changelog_lines}" " -- ${ARTDESK_MAINTAINER}  " changelog_signed)
if(changelog_signed EQUAL -1)
  message(FATAL_ERROR "dist/debian/changelog: no entry is signed by ${ARTDESK_MAINTAINER}")
endif()

# The documents under the package's name, as Debian has them: the README
# without its source-tree parts, the copyright in the machine-readable form
# (the licence text taken from LICENSE), the Debian changelog; the manual
# pages compressed, as man finds them.
set(ARTDESK_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/artdesk)
set(docs ${CMAKE_CURRENT_BINARY_DIR}/docs)
file(READ LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)\n\nCredits\n")
  message(FATAL_ERROR "LICENSE: no copyright line and licence text before the credits")
endif()
set(ARTDESK_COPYRIGHT "${CMAKE_MATCH_1}")
# A licence paragraph's lines start with a blank; an empty line is " .".
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " ARTDESK_LICENSE_TEXT " ${license_text}")
# The vendored xterm.js's holders, from its own LICENSE (same Expat terms):
# one "Copyright (c) YEARS, HOLDER" line each, continued lines indented.
file(STRINGS share/web/vendor/xterm/LICENSE xterm_holders REGEX "^Copyright \\(c\\) ")
if(NOT xterm_holders)
  message(FATAL_ERROR "share/web/vendor/xterm/LICENSE: no copyright line")
endif()
list(TRANSFORM xterm_holders REPLACE "^Copyright \\(c\\) " "")
list(JOIN xterm_holders "\n " ARTDESK_XTERM_COPYRIGHT)
configure_file(dist/debian/copyright.in ${docs}/copyright @ONLY)
set(gzipped "")
foreach(page artdesk.1 artdesk-sysop.1)
  # The page's title line names the version it describes.
  file(STRINGS man/${page} title REGEX "^\\.TH ")
  if(NOT title MATCHES " \"BrackvelArtDesk ${PROJECT_VERSION}\" ")
    message(FATAL_ERROR "man/${page}: the .TH line does not name version ${PROJECT_VERSION}: ${title}")
  endif()
  list(APPEND gzipped ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} ${docs}/${page}.gz)
endforeach()
list(APPEND gzipped ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/changelog ${docs}/changelog.Debian.gz)
set(doc_outputs ${docs}/README.md)
add_custom_command(
  OUTPUT ${docs}/README.md
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/README.md -DOUT=${docs}/README.md -P
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/readme_for_package.cmake
  DEPENDS README.md cmake/readme_for_package.cmake
  COMMENT "The README as the package has it")
while(gzipped)
  list(POP_FRONT gzipped source output)
  # -n: no name or time in the header, so the same source gives the same bytes.
  add_custom_command(OUTPUT ${output} COMMAND gzip -9 -n -c ${source} > ${output} DEPENDS ${source})
  list(APPEND doc_outputs ${output})
endwhile()
add_custom_target(package_docs ALL DEPENDS ${doc_outputs})
install(FILES ${docs}/README.md ${docs}/copyright ${docs}/changelog.Debian.gz DESTINATION ${ARTDESK_DOCDIR})
install(FILES ${docs}/artdesk.1.gz ${docs}/artdesk-sysop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# What lintian reports that does not apply to a package built this way.
install(FILES dist/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME artdesk)
# The door server's systemd units and xinetd example, written at install
# time for the prefix installed into (cmake/install_dist.cmake).
install(CODE "set(ARTDESK_DIST \"${CMAKE_CURRENT_SOURCE_DIR}/dist\")
set(ARTDESK_STAGE \"${CMAKE_CURRENT_BINARY_DIR}/dist-installed\")
set(ARTDESK_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(ARTDESK_DOCDIR \"${ARTDESK_DOCDIR}\")")
install(SCRIPT cmake/install_dist.cmake)

set(CPACK_PACKAGE_NAME artdesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ARTDESK_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ASCII-art request door for bulletin-board systems")
# The synopsis above is the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "BrackvelArtDesk is a door for a multi-node BBS: the BBS runs it for one
caller on one node. The caller can ask a roster of ASCII artists for a
picture, read the bulletin of the last requests, list the artists and
register as one. Each request is posted into the BBS message base, one
message per addressed artist, and into a JAM message area when one is set.

The door reads the node files of its own kind of BBS, or a DOOR32.SYS drop
file, and talks to the caller on stdin and stdout, an inherited socket, a
serial port or a telnet listener, in CP437 or UTF-8. The sysop has a local
screen with a status bar, hot keys and chat, also for a door run without a
terminal, through a monitor socket.

The package also holds a door server for boards that link their callers to
a shared door over rlogin or telnet, and for callers in a web browser,
with systemd socket units and an xinetd example, and a system user for it.")
set(CPACK_PACKAGE_CONTACT "${ARTDESK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The door server's system user and its home: made on install, kept on
# remove, the home removed on purge (dist/debian). The web server serves
# the system's DejaVu Sans Mono to its page (libssl3, for its libcrypto,
# comes from the shared libraries' dependencies). The terminal library is
# loaded by its soname when a terminal is the console (not linked, so
# dpkg-shlibdeps does not see it): its package is named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, fonts-dejavu-core, libncursesw6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
