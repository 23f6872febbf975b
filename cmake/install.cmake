# Installing the program as Linux software, and its Debian package (cpack -G DEB, or the target
# "package"). Build-time files: the manual page and changelog with the version, gzipped as Debian
# wants them; the theme icons drawn from the program's own icon description.
include(GNUInstallDirs)

# Where systemd looks for units; /usr/local/lib/systemd/system for a local install.
set(SKV_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd unit goes (relative: under the prefix)")
# Where udev looks for rules (it reads /usr/lib and /etc, not /usr/local: a local install's rule
# is copied to /etc/udev/rules.d by hand).
set(SKV_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule goes (relative: under the prefix)")

find_program(SKV_GZIP gzip REQUIRED)
set(SKV_DIST ${CMAKE_SOURCE_DIR}/dist)
set(SKV_DIST_OUT ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${SKV_DIST_OUT})

set(VERSION ${SKV_FULL_VERSION})
configure_file(${SKV_DIST}/skelvorin.1 ${SKV_DIST_OUT}/skelvorin.1 @ONLY)
configure_file(${SKV_DIST}/changelog ${SKV_DIST_OUT}/changelog @ONLY)
set(SKV_DIST_FILES)
foreach(name skelvorin.1 changelog)
  # -n: no name or time stamp inside, so the same sources give the same package.
  add_custom_command(OUTPUT ${SKV_DIST_OUT}/${name}.gz
    COMMAND ${SKV_GZIP} -9nc ${name} > ${name}.gz
    WORKING_DIRECTORY ${SKV_DIST_OUT}
    DEPENDS ${SKV_DIST_OUT}/${name}
    VERBATIM)
  list(APPEND SKV_DIST_FILES ${SKV_DIST_OUT}/${name}.gz)
endforeach()

set(SKV_ICON_SIZES 16 32 64 128 256)
foreach(size ${SKV_ICON_SIZES})
  set(png ${SKV_DIST_OUT}/icons/${size}x${size}/skelvorin.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SKV_DIST_OUT}/icons/${size}x${size}
    COMMAND skv_icon_tool --png ${size} ${CMAKE_SOURCE_DIR}/app/skelvorin.icon ${png}
    DEPENDS skv_icon_tool ${CMAKE_SOURCE_DIR}/app/skelvorin.icon
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
  list(APPEND SKV_DIST_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(skv_dist ALL DEPENDS ${SKV_DIST_FILES})

install(TARGETS skelvorin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SKV_DIST_OUT}/skelvorin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SKV_DIST}/skelvorin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The unit names the program by its installed path, known only when installing (cpack installs
# under /usr whatever the build's prefix).
install(CODE "set(SKV_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/skelvorin\")
  configure_file(${SKV_DIST}/skelvorin@.service.in ${SKV_DIST_OUT}/skelvorin@.service @ONLY)")
install(FILES ${SKV_DIST_OUT}/skelvorin@.service DESTINATION ${SKV_SYSTEMD_UNIT_DIR})
# USB serial adapters' latency timer at 1 ms.
install(FILES ${SKV_DIST}/60-skelvorin-serial.rules DESTINATION ${SKV_UDEV_RULES_DIR})
# Debian's place, named after the package (the default would take the project's capital S).
install(FILES ${SKV_DIST}/copyright ${SKV_DIST_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skelvorin)

# The Debian package: Debian's file name, libraries found by dpkg-shlibdeps, the fonts the
# screens are drawn with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skelvorin)
set(CPACK_PACKAGE_VERSION ${SKV_FULL_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "status monitor for GPS-disciplined timing receivers")
# The long description only: CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Skelvorin listens to a GPS-disciplined timing receiver on a serial line and
shows its time, date and oscillator status on one small screen: in a desktop
window, in a terminal or headless. It never sends to the receiver. It keeps
the system clock on the receiver's time and runs as a systemd service per
receiver device.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Skelvorin developers <skelvorin@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
# libjs-dygraphs draws the web page's charts; without it the page still shows the screen.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjs-dygraphs")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${SKV_DIST}/postinst ${SKV_DIST}/prerm ${SKV_DIST}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
