# The Debian packages, made by CPack from the install() rules of the project, one package per
# install component:
#
#   panel  -> lcdwall        the panel: window, menu entry, icon, fonts, Qt
#   wall   -> lcdwall-wall   the virtual wall (Qt)
#   serve  -> lcdwall-serve  lcdwall-serve and lcdwall-send, the service, no Qt
#
# A folder's install() rules join the component its CMakeLists.txt is added under (see the
# top CMakeLists.txt), so a new program with its own install rules is packaged without a
# change here.
#
#   tools/build-deb [--arch ARCH] [output folder]   (a Release build with Debian's hardening flags)
#
# or by hand in a Release build folder: cpack -G DEB.

set(LCDWALL_PACKAGE_MAINTAINER "lcdwall maintainers <maintainers@lcdwall.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")
# The release before which the single package lcdwall held every program: the split packages
# take its files over from any lcdwall older than this.
set(lcdwall_split_version 1.1.0~)

# Every package carries its own copyright and changelog, as Debian wants. The packages have no
# Debian revision, so they are native and the changelog is changelog.gz.
foreach(entry panel:lcdwall wall:lcdwall-wall serve:lcdwall-serve)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 component)
    list(GET entry 1 package)
    if(NOT LCDWALL_QT AND NOT component STREQUAL serve)
        continue()
    endif()
    set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME ${component})
    install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package})
    lcdwall_install_gzipped(${PROJECT_SOURCE_DIR}/resources/changelog
                            ${CMAKE_INSTALL_DATADIR}/doc/${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lcdwall)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${LCDWALL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LCDWALL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A cross build names the architecture of its compiler (cmake/aarch64-linux-gnu.cmake).
if(LCDWALL_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LCDWALL_DEBIAN_ARCH})
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
if(LCDWALL_QT)
    set(CPACK_COMPONENTS_ALL panel wall serve)
else()
    set(CPACK_COMPONENTS_ALL serve)
endif()
# <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Libraries from the executables' own links (dpkg-shlibdeps); what is loaded only at run time
# is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped programs and control files of the usual modes (folder modes: InstallHelpers).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No summary for all: each package's description starts with its own synopsis line.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

# --- lcdwall: the panel ---
set(CPACK_DEBIAN_PANEL_PACKAGE_NAME lcdwall)
set(CPACK_DEBIAN_PANEL_DESCRIPTION
    "control panel for an LCD video-wall controller on a serial line
A desktop program that drives an LCD video-wall controller attached to a
serial port: the caption text and its size, position, speed and colours,
the LED output's scaler and cut rectangles, the merge/single mode and a
virtual remote control. The window speaks Chinese or English.
.
The command line, lcdwall-send, and the line holder for a headless machine,
lcdwall-serve, are in the package lcdwall-serve; the virtual wall for trying
the panel without a controller is in lcdwall-wall.")
# The fonts the windows are drawn in and Qt's platform plugins (X11 among them). The window
# titles reach into Qt's private platform interface, which is only stable within one Qt
# release: Debian's Qt core library names that release in a virtual package.
set(CPACK_DEBIAN_PANEL_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-noto-cjk, fonts-liberation2, qt6-base-abi (= ${Qt6_VERSION})")
# Qt's Wayland platform: a Wayland session runs the windows natively with it, and through
# XWayland without it. The command line and the virtual wall came with the panel before the
# split; an upgrade keeps them.
set(CPACK_DEBIAN_PANEL_PACKAGE_RECOMMENDS "qt6-wayland, lcdwall-serve, lcdwall-wall")

# --- lcdwall-wall: the virtual wall ---
set(CPACK_DEBIAN_WALL_PACKAGE_NAME lcdwall-wall)
set(CPACK_DEBIAN_WALL_DESCRIPTION
    "virtual LCD video-wall controller for trying lcdwall
A window that answers on a serial line or a pseudo-terminal as an LCD
video-wall controller does, and shows the caption, the outputs and the
frames it was sent, so that the lcdwall panel, lcdwall-send and
lcdwall-serve can be tried and tested without the hardware.")
set(CPACK_DEBIAN_WALL_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_WALL_PACKAGE_BREAKS "lcdwall (<< ${lcdwall_split_version})")
set(CPACK_DEBIAN_WALL_PACKAGE_REPLACES "lcdwall (<< ${lcdwall_split_version})")

# --- lcdwall-serve: the holder and the command line, no Qt ---
set(CPACK_DEBIAN_SERVE_PACKAGE_NAME lcdwall-serve)
set(CPACK_DEBIAN_SERVE_DESCRIPTION
    "line holder and command line for LCD video-wall controllers
lcdwall-serve holds the serial lines of LCD video-wall controllers (local
ports or network gateways), shares them with lcdwall-send and the lcdwall
panel, and offers an HTTP API and a web remote. It comes with a systemd
service, not enabled until its lines are named in
/etc/default/lcdwall-serve.
.
lcdwall-send sends the panel's commands from a command line or a script.
Neither needs a display: this package is for a headless machine or a small
board beside the walls.")
# The files it takes over from the single package of earlier releases, the configuration
# among them: dpkg moves a conffile with its owner, keeping the administrator's changes.
set(CPACK_DEBIAN_SERVE_PACKAGE_BREAKS "lcdwall (<< ${lcdwall_split_version})")
set(CPACK_DEBIAN_SERVE_PACKAGE_REPLACES "lcdwall (<< ${lcdwall_split_version})")
# The service's configuration is the administrator's: an upgrade keeps their changes. The
# maintainer scripts make the group and tell systemd of the unit.
set(lcdwall_control ${CMAKE_BINARY_DIR}/package-control/serve)
file(WRITE ${lcdwall_control}/conffiles "/etc/default/lcdwall-serve\n")
foreach(script postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/lcdwall-serve.${script}
                   ${lcdwall_control}/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_SERVE_PACKAGE_CONTROL_EXTRA
    ${lcdwall_control}/conffiles ${lcdwall_control}/postinst ${lcdwall_control}/prerm
    ${lcdwall_control}/postrm)

include(CPack)
