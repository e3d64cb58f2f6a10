# The Debian package, made by CPack from every install() rule of the project, so a new
# program with its own install rules is packaged without a change here.
#
#   tools/build-deb [output folder]     (a Release build with Debian's hardening flags)
#
# or by hand in a Release build folder: cpack -G DEB.

set(LCDWALL_PACKAGE_MAINTAINER "lcdwall maintainers <maintainers@lcdwall.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lcdwall)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${LCDWALL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LCDWALL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "control panel for an LCD video-wall controller on a serial line")
# The summary above is the synopsis line; CPack puts it in front of this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A desktop program that drives an LCD video-wall controller attached to a
serial port: the caption text and its size, position, speed and colours,
the LED output's scaler and cut rectangles, the merge/single mode and a
virtual remote control. The window speaks Chinese or English.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# lcdwall_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Libraries from the executables' own links (dpkg-shlibdeps), and what they load only at
# run time: the fonts the windows are drawn in and Qt's platform plugins (X11 among them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window titles reach into Qt's private platform interface, which is only stable within
# one Qt release: Debian's Qt core library names that release in a virtual package.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-noto-cjk, fonts-liberation2, qt6-base-abi (= ${Qt6_VERSION})")
# Qt's Wayland platform: a Wayland session runs the windows natively with it, and through
# XWayland without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")

# Stripped programs and control files of the usual modes (folder modes: InstallHelpers).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The service's configuration is the administrator's: an upgrade keeps their changes. The
# maintainer scripts make the group and tell systemd of the unit.
set(lcdwall_control ${CMAKE_BINARY_DIR}/package-control)
file(WRITE ${lcdwall_control}/conffiles "/etc/default/lcdwall-serve\n")
foreach(script postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/lcdwall-serve.${script}
                   ${lcdwall_control}/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${lcdwall_control}/conffiles ${lcdwall_control}/postinst ${lcdwall_control}/prerm
    ${lcdwall_control}/postrm)

include(CPack)
