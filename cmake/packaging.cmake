# Packaging: `cmake --install` puts qel in bin/ and the plug-in and its libraries in lib/.../qel,
# where qel looks for them; `cpack` (run in the build folder) makes Debian packages of the same:
# qel-watermark (the programs, stripped, with man pages, completions, copyright and changelog),
# qel-watermark-dev (the bitmap library's headers, pkg-config file and CMake package). The debug
# information stays in the build folder.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)
set(CPACK_PACKAGE_NAME "qel-watermark")
set(CPACK_PACKAGE_VENDOR "qel")
set(CPACK_PACKAGE_CONTACT "qel maintainers <qel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "qel image engine with the Watermark plug-in and the qel watermark command")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "qel-watermark")
# The default face of `qel watermark --text` and the fallback faces for other scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "fonts-freefont-ttf, fonts-wqy-microhei")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME "qel-watermark-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qel-watermark (= ${PROJECT_VERSION}), liblua5.1-0-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "headers, pkg-config file and CMake package of the qel bitmap library")
include(CPack)
