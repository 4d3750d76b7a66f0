# Where `cmake --install` and the packages put the program and its shipped data. The program finds
# its data from its own place (see platform/app_paths.h): PREFIX/bin/ostrel beside
# PREFIX/share/ostrel on Linux, Contents/MacOS beside Contents/Resources in the macOS bundle, one
# folder on Windows.
include(GNUInstallDirs)

set(OSTREL_DATA_FOLDERS core config memory helpers SFX Fonts Icon)
# Files the program writes at run time into a checkout; never shipped.
set(OSTREL_USER_FILES_EXCLUDE
  PATTERN "api_keys.json" EXCLUDE
  PATTERN ".secrets.json" EXCLUDE
  PATTERN "providers.json" EXCLUDE
  PATTERN "memory.json*" EXCLUDE
  PATTERN "phone_book.json" EXCLUDE
  PATTERN "*.unreadable-*" EXCLUDE
  PATTERN "OstrelAssistant" EXCLUDE)

if(APPLE)
  set(OSTREL_INSTALL_DATA_DIR "OSTREL.app/Contents/Resources")
  install(TARGETS ostrel BUNDLE DESTINATION . RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/Icon/ostrel.png DESTINATION ${OSTREL_INSTALL_DATA_DIR})
elseif(WIN32)
  set(OSTREL_INSTALL_DATA_DIR ".")
  install(TARGETS ostrel RUNTIME DESTINATION .)
else()
  set(OSTREL_INSTALL_DATA_DIR "${CMAKE_INSTALL_DATADIR}/ostrel")
  install(TARGETS ostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET ostrel-organizer-helper)
    install(TARGETS ostrel-organizer-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ostrel)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/ostrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/Icon/ostrel.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  # `ostrel --help` points here.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

foreach(folder IN LISTS OSTREL_DATA_FOLDERS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${OSTREL_INSTALL_DATA_DIR} ${OSTREL_USER_FILES_EXCLUDE})
endforeach()

# Packages: `make package` builds the Linux ones (a .deb and a .tar.gz).
set(CPACK_PACKAGE_NAME "ostrel")
set(CPACK_PACKAGE_VENDOR "OSTREL")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop voice assistant for a Turkish-speaking user")
set(CPACK_PACKAGE_DESCRIPTION
    "A continuous voice conversation with the Gemini Live API, a typed log, a long-term memory, local tools and a full-screen animated HUD.")
set(CPACK_PACKAGE_CONTACT "OSTREL maintainers <maintainers@ostrel.invalid>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "OSTREL")
set(CPACK_PACKAGE_EXECUTABLES "ostrel" "OSTREL")
set(CPACK_STRIP_FILES ON)
if(APPLE)
  set(CPACK_GENERATOR "DragNDrop")
  set(CPACK_DMG_VOLUME_NAME "OSTREL")
elseif(WIN32)
  set(CPACK_GENERATOR "NSIS")
  set(CPACK_NSIS_DISPLAY_NAME "OSTREL")
  set(CPACK_NSIS_PACKAGE_NAME "OSTREL")
  set(CPACK_NSIS_CREATE_ICONS_EXTRA "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\OSTREL.lnk' '$INSTDIR\\\\ostrel.exe'")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$START_MENU\\\\OSTREL.lnk'")
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Players, the link opener and the key store the program calls as commands or over D-Bus, the
  # input automation library it opens at run time, the calendar and reminder store, the sandbox
  # the shell tool runs in, `secret-tool` (the README's way to see the key), and Symbola, the
  # only packaged font with the control row's symbols (U+23FB, U+23F8, U+23F9, U+1F399, U+1F507).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "mpg123, xdg-utils, gnome-keyring | kwalletmanager, qt6-wayland, libxtst6, fonts-symbola, evolution-data-server, bubblewrap, libsecret-tools")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "playerctl, wl-clipboard | xclip, fonts-league-spartan")
endif()
include(CPack)
