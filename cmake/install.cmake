# Installing the program as Linux software, and its Debian packages (cpack -G DEB, or the target
# "package"): `skelvorin`, the program with its headless and terminal displays, the service and
# the manual page, which a time server takes alone; and `skelvorin-desktop`, the desktop window's
# module with the desktop entry and icons. Build-time files: the manual page and changelog with
# the version, gzipped as Debian wants them; the theme icons drawn from the program's own icon
# description.
include(GNUInstallDirs)

# Everything not named the desktop's is the program's package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME skelvorin)

# Where systemd looks for units; /usr/local/lib/systemd/system for a local install.
set(SKV_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd unit goes (relative: under the prefix)")
# Where udev looks for rules (it reads /usr/lib and /etc, not /usr/local: a local install's rule
# is copied to /etc/udev/rules.d by hand).
set(SKV_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule goes (relative: under the prefix)")
# Where systemd-sysusers and systemd-tmpfiles look for the service's user and directory.
set(SKV_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING "Where the service's user is described (relative: under the prefix)")
set(SKV_TMPFILES_DIR "lib/tmpfiles.d" CACHE STRING "Where the service's directory is described (relative: under the prefix)")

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

# The README and the users' guides, gzipped, for a time server off the network; the development
# guide is about the source tree and stays in it.
file(GLOB SKV_GUIDES RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
list(REMOVE_ITEM SKV_GUIDES docs/development.md)
# Their links to what is not shipped keep their text alone (cmake/shipped_page.cmake).
set(SKV_SHIPPED_PAGES README.md ${SKV_GUIDES})
foreach(name ${SKV_SHIPPED_PAGES})
  get_filename_component(dir ${name} DIRECTORY)
  file(MAKE_DIRECTORY ${SKV_DIST_OUT}/doc/${dir})
  add_custom_command(OUTPUT ${SKV_DIST_OUT}/doc/${name}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/${name} -DROOT=${CMAKE_SOURCE_DIR}
            "-DSHIPPED=${SKV_SHIPPED_PAGES}" -DOUTPUT=${SKV_DIST_OUT}/doc/${name}
            -P ${CMAKE_SOURCE_DIR}/cmake/shipped_page.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${name} ${CMAKE_SOURCE_DIR}/cmake/shipped_page.cmake
    VERBATIM)
  add_custom_command(OUTPUT ${SKV_DIST_OUT}/doc/${name}.gz
    COMMAND ${SKV_GZIP} -9nc ${SKV_DIST_OUT}/doc/${name} > ${SKV_DIST_OUT}/doc/${name}.gz
    DEPENDS ${SKV_DIST_OUT}/doc/${name}
    VERBATIM)
  list(APPEND SKV_DIST_FILES ${SKV_DIST_OUT}/doc/${name}.gz)
  install(FILES ${SKV_DIST_OUT}/doc/${name}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skelvorin/${dir})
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
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
endforeach()
add_custom_target(skv_dist ALL DEPENDS ${SKV_DIST_FILES})

install(TARGETS skv_installed_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SKV_DIST_OUT}/skelvorin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The modules, where the installed program looks for them (SKV_MODULE_INSTALL_DIR): the
# program's own with it, the desktop window's in the desktop package.
install(TARGETS skv_http_module skv_notify_module LIBRARY DESTINATION ${SKV_MODULE_INSTALL_DIR})
if(TARGET skv_window_module)
  install(TARGETS skv_window_module LIBRARY DESTINATION ${SKV_MODULE_INSTALL_DIR} COMPONENT desktop)
endif()
install(FILES ${SKV_DIST}/skelvorin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${SKV_DIST}/skelvorin-desktop.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME skelvorin-desktop COMPONENT desktop)
# The unit names the program and its drop-ins by their installed paths, known only when
# installing (cpack installs under /usr whatever the build's prefix).
set(SKV_DROP_INS_DIR ${CMAKE_INSTALL_DATADIR}/skelvorin/service.d)
install(CODE "set(SKV_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/skelvorin\")
  set(SKV_DROP_INS \"\${CMAKE_INSTALL_PREFIX}/${SKV_DROP_INS_DIR}\")
  configure_file(${SKV_DIST}/skelvorin@.service.in ${SKV_DIST_OUT}/skelvorin@.service @ONLY)")
install(FILES ${SKV_DIST_OUT}/skelvorin@.service DESTINATION ${SKV_SYSTEMD_UNIT_DIR})
# What a setting needs beyond the unit, for the operator to link into an instance's drop-ins.
install(FILES ${SKV_DIST}/service.d/clock.conf ${SKV_DIST}/service.d/feed.conf ${SKV_DIST}/service.d/metrics.conf
  DESTINATION ${SKV_DROP_INS_DIR})
install(FILES ${SKV_DIST}/skelvorin.sysusers DESTINATION ${SKV_SYSUSERS_DIR} RENAME skelvorin.conf)
install(FILES ${SKV_DIST}/skelvorin.tmpfiles DESTINATION ${SKV_TMPFILES_DIR} RENAME skelvorin.conf)
# USB serial adapters' latency timer at 1 ms.
install(FILES ${SKV_DIST}/60-skelvorin-serial.rules DESTINATION ${SKV_UDEV_RULES_DIR})
# Debian's place, named after each package (the default would take the project's capital S).
install(FILES ${SKV_DIST}/copyright ${SKV_DIST_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skelvorin)
install(FILES ${SKV_DIST}/copyright ${SKV_DIST_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skelvorin-desktop
  COMPONENT desktop)

# The Debian packages: Debian's file names, libraries found by dpkg-shlibdeps. The fields below
# without a package's name are the program's; the desktop package sets its own.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME skelvorin)
set(CPACK_PACKAGE_VERSION ${SKV_FULL_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Skelvorin developers <skelvorin@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The program: the fonts its screens are drawn with.
set(CPACK_DEBIAN_SKELVORIN_PACKAGE_NAME skelvorin)
# The first line is the summary.
set(CPACK_DEBIAN_SKELVORIN_DESCRIPTION "status monitor for GPS-disciplined timing receivers
Skelvorin listens to a GPS-disciplined timing receiver on a serial line and
shows its time, date and oscillator status on one small screen: in a terminal
or headless (the desktop window is in skelvorin-desktop). It never sends to
the receiver. It keeps the system clock on the receiver's time and runs as a
systemd service per receiver device.")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
# libjs-dygraphs draws the web page's charts; without it the page still shows the screen.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjs-dygraphs")
set(CPACK_DEBIAN_SKELVORIN_PACKAGE_CONTROL_EXTRA ${SKV_DIST}/postinst ${SKV_DIST}/prerm ${SKV_DIST}/postrm)

# The desktop window: the program of the same version (CPack writes "skelvorin (= VERSION)"),
# SDL2 found by dpkg-shlibdeps, and none of the program's own fields.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME skelvorin-desktop)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "desktop window for the Skelvorin timing receiver monitor
The screen of Skelvorin, the status monitor for GPS-disciplined timing
receivers, in a desktop window (SDL2), with its desktop entry and icons.
Without this package the monitor runs in a terminal or headless.")
set(CPACK_COMPONENT_DESKTOP_DEPENDS skelvorin)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "")
include(CPack)
