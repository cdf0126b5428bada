# Packaging: `cmake --install` puts qel in bin/ and the plug-in and its libraries in lib/.../qel,
# where qel looks for them; `cpack` (run in the build folder) makes a Debian package of the same.
set(CPACK_PACKAGE_NAME "qel-watermark")
set(CPACK_PACKAGE_VENDOR "qel")
set(CPACK_PACKAGE_CONTACT "qel maintainers <qel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "qel image engine with the Watermark plug-in and the qel watermark command")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The default face of `qel watermark --text` and the fallback faces for other scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-freefont-ttf, fonts-wqy-microhei")
# Only the programs and libraries, not the tests.
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
