# Installation as a Linux desktop program, and the Debian package (CPack).
#
#   bin/corvane, bin/corvane-agent            the application and its login agent
#   lib/quillon/libcorvane-*.so, libovrel.so  the three shared libraries, private to the programs
#   lib/quillon/corvane-web-sign-in           the social network's sign-in page (Qt WebEngine),
#                                             a private program that corvane starts on demand
#   lib/quillon/libcorvane-intro-video.so     the intro video's player (GStreamer), a plugin
#                                             that corvane loads while the onboarding shows it
#   share/applications/app.quillon.corvane.desktop    the application launcher's entry
#   share/icons/hicolor/<size>/apps/app.quillon.corvane.png (and scalable/ .svg)
#   share/quillon/autostart/app.quillon.corvane.agent.desktop   the login agent's autostart entry
#                                             template (Exec looks corvane-agent up on PATH)
#
# The libraries are the programs' own, so they live in a folder of their own and the programs
# find them through a relative RUNPATH: an installed tree works from any prefix (also a
# temporary one, where the installation test runs it) without ldconfig.
include(GNUInstallDirs)

set(QUILLON_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/quillon")
set(QUILLON_BUNDLE_ID "app.quillon.corvane")

set(quillon_programs)
foreach(program corvane corvane-agent)
  if(TARGET ${program})
    list(APPEND quillon_programs ${program})
  endif()
endforeach()
set(quillon_libraries platform corvane-engine ovrel)

file(RELATIVE_PATH quillon_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${QUILLON_PRIVATE_LIBDIR}")
foreach(program ${quillon_programs})
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "\$ORIGIN/${quillon_bin_to_lib}")
endforeach()
# The Engine and Ovrel libraries load the platform library from their own folder.
set_target_properties(${quillon_libraries} PROPERTIES INSTALL_RPATH "\$ORIGIN")

if(quillon_programs)
  install(TARGETS ${quillon_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS ${quillon_libraries} LIBRARY DESTINATION ${QUILLON_PRIVATE_LIBDIR} NAMELINK_SKIP)
# The private helpers: found by corvane relative to itself (bin/../lib/quillon), and loading the
# private libraries from their own folder.
if(TARGET corvane-web-sign-in)
  set_target_properties(corvane-web-sign-in PROPERTIES INSTALL_RPATH "\$ORIGIN")
  install(TARGETS corvane-web-sign-in RUNTIME DESTINATION ${QUILLON_PRIVATE_LIBDIR})
endif()
if(TARGET corvane-intro-video)
  install(TARGETS corvane-intro-video LIBRARY DESTINATION ${QUILLON_PRIVATE_LIBDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/data/${QUILLON_BUNDLE_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/quillon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QUILLON_BUNDLE_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/quillon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUILLON_BUNDLE_ID}.svg)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUILLON_BUNDLE_ID}.agent.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/quillon/autostart)

# The Debian 12 runtime packages behind the development packages scripts/setup installs: every
# library the programs load (tests/install checks the list against what they really load), the
# D-Bus session the keychain and notifications talk over; a Secret Service and the interface's
# typeface are recommended.
set(QUILLON_DEBIAN_DEPENDS
  "libc6"
  "libgcc-s1"
  "libstdc++6"
  "libglib2.0-0"
  "libqt6core6 (>= 6.4)"
  "libqt6gui6 (>= 6.4)"
  "libqt6widgets6 (>= 6.4)"
  "libqt6network6 (>= 6.4)"
  "libqt6dbus6 (>= 6.4)"
  "libqt6websockets6 (>= 6.4)"
  "libqt6svg6 (>= 6.4)"
  "libgstreamer1.0-0"
  "libgstreamer-plugins-base1.0-0"
  "gstreamer1.0-plugins-base"
  "gstreamer1.0-plugins-good"
  "libsodium23"
  "libprotobuf-lite32"
  "libsqlite3-0"
  "libsecret-1-0"
  "libssl3"
  "zlib1g"
  "libxml2"
  "libqrencode4"
  "libicu72"
  "dbus")
# The social-media analyzer's sign-in program runs Qt WebEngine when the build found it.
find_package(Qt6 QUIET COMPONENTS WebEngineWidgets)
if(Qt6WebEngineWidgets_FOUND)
  list(APPEND QUILLON_DEBIAN_DEPENDS "libqt6webenginecore6 (>= 6.4)" "libqt6webenginewidgets6 (>= 6.4)")
endif()
# Pop-over windows ask the X server whether a compositing manager runs, when the build found libxcb.
if(XCB_FOUND)
  list(APPEND QUILLON_DEBIAN_DEPENDS "libxcb1")
endif()
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${QUILLON_DEBIAN_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-dejavu-core")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quillon")
set(CPACK_PACKAGE_VENDOR "Quillon")
set(CPACK_PACKAGE_CONTACT "Quillon <support@quillon.app>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Privacy application: saved logins, masked e-mail and cards, breach alerts")
set(CPACK_PACKAGE_DESCRIPTION
  "Quillon keeps website logins encrypted on the device, hands out masked e-mail addresses and payment cards, watches for data breaches and offers a secure connection, with a tray item and a browser-extension link.")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillon.app")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
include(CPack)
