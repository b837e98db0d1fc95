# What `cmake --install` adds beyond the components' own files (licence,
# documentation, examples, the loader cache), and the Debian packages made
# from the same install rules by `cpack -G DEB` in the build folder.

set(PROJECT_DEV_PACKAGE_NAME ${PROJECT_PACKAGE_NAME}-dev)

# Debian wants a copyright file and a compressed changelog in each package's
# documentation folder; a plain install gets them as well (harmless).
set(package_doc ${PROJECT_BINARY_DIR}/package-doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "\n\n" "\n .\n" licence_paragraphs "${licence_text}")
string(REGEX REPLACE "\n([^ \n])" "\n \\1" licence_paragraphs "${licence_paragraphs}")
file(WRITE ${package_doc}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_PACKAGE_NAME}\n"
  "Source: https://shotmeta.example.org/\n\n"
  "Files: *\n"
  "Copyright: 2026 The shotmeta developers\n"
  "License: Expat\n ${licence_paragraphs}")
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${package_doc}/changelog
  "${PROJECT_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- The shotmeta developers <dev@shotmeta.example.org>  ${changelog_date}\n")
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${package_doc}/changelog COMMAND_ERROR_IS_FATAL ANY)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${package_doc}/copyright ${package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${package_doc}/copyright ${package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_DEV_PACKAGE_NAME} COMPONENT dev)
file(GLOB user_docs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
# The guide for developers of this repository is no user's document.
list(REMOVE_ITEM user_docs ${PROJECT_SOURCE_DIR}/docs/HACKING.md)
install(FILES ${user_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS PATTERN "__pycache__" EXCLUDE)

# A shared library in a folder that the loader reaches only through its
# cache (/usr/local/lib on Debian) is found once ldconfig has run, and the
# REXX modules are loaded through that same search: without it RxFuncAdd
# answers 40. So a direct install as root refreshes the cache; a staged one
# (DESTDIR, as for packages) leaves that to the package manager.
install(CODE "set(PROJECT_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")")
install(CODE [[
  set(libdir "${CMAKE_INSTALL_PREFIX}/${PROJECT_LIBDIR}")
  find_program(LDCONFIG_PROGRAM ldconfig PATHS /sbin /usr/sbin)
  if(NOT "$ENV{DESTDIR}" STREQUAL "" AND NOT "$ENV{DESTDIR}" STREQUAL "/")
    # staged install: nothing to do on this machine
  elseif(NOT LDCONFIG_PROGRAM)
    message(STATUS "No ldconfig here: put ${libdir} on LD_LIBRARY_PATH to run the tools")
  else()
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL "0")
      execute_process(COMMAND ${LDCONFIG_PROGRAM} RESULT_VARIABLE ldconfig_status)
      message(STATUS "Ran ldconfig (status ${ldconfig_status})")
    endif()
    execute_process(COMMAND ${LDCONFIG_PROGRAM} -p OUTPUT_VARIABLE cache)
    string(FIND "${cache}" "=> ${libdir}/libpxk" found)
    if(found EQUAL -1 AND NOT libdir MATCHES "^/(usr/)?lib")
      message(STATUS "The dynamic loader does not search ${libdir}: regina finds the REXX "
                     "modules only with it on LD_LIBRARY_PATH (or listed in /etc/ld.so.conf.d "
                     "and ldconfig run as root)")
    endif()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The shotmeta developers")
set(CPACK_PACKAGE_CONTACT "The shotmeta developers <dev@shotmeta.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "EXIF copier and REXX image and FTP functions")
set(CPACK_PACKAGE_HOMEPAGE_URL https://shotmeta.example.org/)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the shared libraries the files need (dpkg-shlibdeps),
# so a codec or TLS library added to a component shows up by itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${PROJECT_PACKAGE_NAME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "regina-rexx")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "libimage-exiftool-perl")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${PROJECT_DEV_PACKAGE_NAME})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${PROJECT_PACKAGE_NAME} (= ${PROJECT_VERSION})")
# CPack puts the summary above each component's text as the synopsis.
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "shotmeta copies the EXIF metadata of a Nikon NEF raw file or of a JPEG\n"
  "into an existing JPEG. pxkfuncs gives Regina REXX programs functions to\n"
  "read, write, scale and rotate images (over the codec library libpxk);\n"
  "xferlib gives them an FTP client (over the FTP library libremfile).")
string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
  "Development files of libpxk and libremfile: headers, pkg-config files\n"
  "and CMake package files for building against the image codec library\n"
  "libpxk and the FTP client library libremfile.")
# The shared libraries enter the loader cache through dpkg's ldconfig
# trigger.
file(WRITE ${package_doc}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${package_doc}/triggers)
# Debian ships manual pages compressed; the install rules put them in plain.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CompressManPages.cmake)
include(CPack)
