# Installation under any prefix, and the Debian package CPack builds from it
# (cmake --build --preset release --target package).
#
#   bin/                              pixmill, pixmill-cli
#   lib/pixmill/                      libpixlaunch.so; plugins/ for format plug-ins
#   share/pixmill/                    help.html
#   share/applications/               pixmill.desktop (opens .bsc job files)
#   share/mime/packages/              the .bsc job file type
#   share/icons/hicolor/              the program icon
#   share/man/man1/                   pixmill.1.gz, pixmill-cli.1.gz
#   share/bash-completion/completions pixmill-cli
#   share/doc/pixmill/                README.md, copyright, changelog.gz
#
# The programs find the help page and the plug-in folder relative to their
# own folder (../share/pixmill, ../lib/pixmill/plugins), so an installed or
# unpacked tree works wherever it lies.

set(PIXMILL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(docdir share/doc/pixmill)

install(TARGETS pixmill-cli RUNTIME DESTINATION bin)
if(TARGET pixmill)
  install(TARGETS pixmill RUNTIME DESTINATION bin)
endif()
if(TARGET pixlaunch)
  install(TARGETS pixlaunch LIBRARY DESTINATION lib/pixmill NAMELINK_SKIP)
endif()
install(DIRECTORY DESTINATION lib/pixmill/plugins)
install(FILES ${PROJECT_SOURCE_DIR}/docs/help.html DESTINATION share/pixmill)
install(FILES ${PIXMILL_PACKAGING_DIR}/pixmill.desktop DESTINATION share/applications)
install(FILES ${PIXMILL_PACKAGING_DIR}/pixmill-mime.xml DESTINATION share/mime/packages RENAME pixmill.xml)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PIXMILL_PACKAGING_DIR}/icons/pixmill-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME pixmill.png)
endforeach()
install(FILES ${PIXMILL_PACKAGING_DIR}/icons/pixmill.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PIXMILL_PACKAGING_DIR}/pixmill-cli.bash
        DESTINATION share/bash-completion/completions RENAME pixmill-cli)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PIXMILL_PACKAGING_DIR}/copyright DESTINATION ${docdir})

# Man pages and the changelog go compressed, as Debian wants them; gzip -n
# keeps the bytes the same from build to build.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed)
foreach(page pixmill pixmill-cli)
  configure_file(${PIXMILL_PACKAGING_DIR}/man/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 @ONLY)
  list(APPEND compressed man/${page}.1)
endforeach()
configure_file(${PIXMILL_PACKAGING_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog COPYONLY)
list(APPEND compressed doc/changelog)
set(outputs)
foreach(file ${compressed})
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz
    COMMAND ${GZIP_PROGRAM} -n -9 -c ${CMAKE_CURRENT_BINARY_DIR}/${file} > ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${file}
    VERBATIM)
  list(APPEND outputs ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(pixmill-compressed-docs ALL DEPENDS ${outputs})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/pixmill.1.gz ${CMAKE_CURRENT_BINARY_DIR}/man/pixmill-cli.1.gz
        DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz DESTINATION ${docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixmill)
set(CPACK_PACKAGE_VENDOR "the Pixmill developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pixmill maintainers <maintainers@users.noreply.c-seed-9a68e429.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch image processor")
set(CPACK_PACKAGE_DESCRIPTION "Pixmill loads every image of a folder (optionally with its subfolders, a
wildcard, one image or a list file), runs a process script over it
(resampling, rotation, filters, noise reduction, colour and tone
corrections, text and stamps, and more), saves the result in the chosen
format under a destination folder with the same subfolders, and logs one
line per file.

This package holds the desktop program pixmill and the command-line
program pixmill-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The default face of AddText; the libraries come from the binaries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
