# The Debian package, built by CPack's DEB generator from the install rules of the build:
#   cmake --build <dir> && cd <dir> && cpack
# scripts/package builds it with Debian's compiler flags into build/taverin_6.0-1_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME taverin)
set(CPACK_PACKAGE_VERSION ${TAVERIN_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1) # the packaging's own revision; packaging/changelog.Debian.in
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "Taverin packagers <packages@example.net>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Taverin network accelerator")
set(CPACK_PACKAGE_DESCRIPTION
    "Taverin网络加速器 is the client of a subscription network accelerator
service: log in with the service's account, pick an area and a line, measure
the latency of the lines and connect to the chosen one over PPTP or L2TP.
While connected it shows the traffic and the online time and redials a
dropped link.
.
Connections are dialled through NetworkManager's PPTP and L2TP plugins, or
through pppd with pptp and xl2tpd when the client runs as root. The service's
pages are shown with Qt WebEngine when it is installed, else as plain text.")

# Files the package installs and dpkg must not overwrite once the administrator changed them;
# the maintainer scripts that give the probe program its capability and take it away.
foreach(script postinst prerm)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in maintainer/${script} @ONLY)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles
    ${CMAKE_BINARY_DIR}/maintainer/postinst ${CMAKE_BINARY_DIR}/maintainer/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Depends from the libraries the program links; Recommends from those only the Qt WebEngine
# module links, so that the client installs and runs without Qt WebEngine. CPack's own
# shlibdeps would put both in Depends: FinishStaging.cmake runs dpkg-shlibdeps on the staged
# files instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/FinishStaging.cmake)
set(CPACK_TAVERIN_DEPENDS_FILES ${CMAKE_INSTALL_BINDIR}/taverin
    ${CMAKE_INSTALL_LIBEXECDIR}/taverin/taverin-probe)
set(CPACK_TAVERIN_RECOMMENDS_FILES ${CMAKE_INSTALL_LIBDIR}/taverin/taverin-webengine.so)
# setcap, for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libcap2-bin)
# The engines: NetworkManager with its plugins for an ordinary user, CJK fonts for the texts;
# pppd, pptp and xl2tpd for the pppd dialer, which needs root.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "network-manager, network-manager-pptp, network-manager-l2tp, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ppp, pptp-linux, xl2tpd")

# Every Debian package has a copyright file and, unless native, a Debian changelog.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in changelog.Debian @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/changelog.Debian.gz
    COMMAND gzip -9nc changelog.Debian > changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
add_custom_target(taverin_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# What the package holds, built by scripts/package (cpack installs, it does not build). A
# new piece of the package adds its target here as well as its install rule.
add_custom_target(package_contents)
add_dependencies(package_contents taverin taverin-probe taverin-dial-janitor taverin_manual
                 taverin_changelog)

include(CPack)
