# Debian packages, one per install component (see install.cmake), made by
# CPack: `cmake --workflow --preset deb` leaves them in build/deb/.
#   area          the program, linked against libshapeN
#   libshapeN     the shared library (N: its SOVERSION)
#   libshape-dev  what building against it takes
# Dependencies on other packages are computed by dpkg-shlibdeps from what the
# binaries link; only libshape-dev's on its own library is written here.
# What CPack's Debian packages need beyond CMake, each named by the package
# that brings it, so that a missing one stops the configure, not the build.
if(AREA_DEB_PACKAGING)
  foreach(tool_and_package IN ITEMS "dpkg-buildflags:dpkg-dev" "dpkg-shlibdeps:dpkg-dev" "dpkg-deb:dpkg" "file:file"
                                    "objcopy:binutils")
    string(REPLACE ":" ";" tool_and_package ${tool_and_package})
    list(GET tool_and_package 0 tool)
    list(GET tool_and_package 1 package)
    find_program(area_tool_${tool} ${tool} NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
    if(NOT area_tool_${tool})
      message(FATAL_ERROR "The Debian packages need ${tool}, which is not on PATH: apt-get install ${package}")
    endif()
  endforeach()
  # The packages are hardened, whatever configure came before.
  string(STRIP "${CMAKE_CXX_FLAGS}" area_flags)
  string(STRIP "${AREA_DEB_CXX_FLAGS}" area_deb_flags)
  if(NOT area_flags STREQUAL area_deb_flags OR NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-z,now")
    message(FATAL_ERROR "This build tree's flags are not dpkg-buildflags' ('${CMAKE_CXX_FLAGS}'): a configure before "
                        "dpkg-dev was installed left others in its cache. Configure again with --fresh.")
  endif()
endif()

set(CPACK_PACKAGE_VENDOR "${AREA_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${AREA_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# CPack's own default: without it, CPack puts the project's summary before
# each package's own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${area_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(AREA_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${AREA_DEB_ARCH})  # CPack's own: the machine's
endif()
# Debug symbols, as Debian ships them: a -dbgsym package (.ddeb) beside each
# package that has binaries, which name it by their build ID and a debug
# link. CPack strips the binaries once it has taken their debug symbols out.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Every file and member dated by this version's changelog entry, as dpkg
# dates a package from its changelog, so that a package comes out byte for
# byte the same from any tree (see finish_packages.cmake).
if(AREA_DEB_PACKAGING)
  execute_process(COMMAND date -u -d "${AREA_RELEASE_DATE} 00:00:00" +%s OUTPUT_VARIABLE CPACK_AREA_SOURCE_DATE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

set(CPACK_DEBIAN_AREA_PACKAGE_SECTION math)
set(CPACK_COMPONENT_AREA_DESCRIPTION "print the areas of a triangle, a rectangle and a square
area writes three lines to standard output, always the same: the areas of a
triangle, a rectangle and a square, each the exact binary floating-point value
rounded to two decimals. It always exits with status 0.")

# The library's two packages share their summary and first paragraph.
set(area_library_summary "C++20 library of plane shapes and their area report")
set(area_library_about "shape is a small C++20 library of plane shapes (square, rectangle, triangle)
held by value, and a report that writes one line per shape, with its area
rounded exactly to two decimals, to standard output (its header,
shape/shape.hpp, states the report's contract).")
set(CPACK_DEBIAN_LIBSHAPE-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBSHAPE-DEV_DESCRIPTION "${area_library_summary} (development files)
${area_library_about}
.
This package holds the header, the CMake package (find_package(shape)) and the
pkg-config file.")

if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_LIBSHAPE-DEV_PACKAGE_DEPENDS "${AREA_PACKAGE_libshape} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_LIBSHAPE_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_LIBSHAPE_DESCRIPTION "${area_library_summary}
${area_library_about}
.
This package holds the shared library.")

  # The library's shlibs file, which tells dpkg-shlibdeps which package
  # provides libshape.so.N. It is shipped in libshapeN, and it also serves
  # the area package's own dependency computation, which runs before
  # libshapeN is made: dpkg-shlibdeps finds the library in the build tree
  # (the private directory below) and takes the shlibs file of the tree it
  # lies in, the one whose DEBIAN directory holds it.
  # The version from which the library has had every symbol it exports: the
  # shlibs file's and the symbols file's one answer.
  set(AREA_SYMBOLS_SINCE 1.0.0)
  file(WRITE ${PROJECT_BINARY_DIR}/DEBIAN/shlibs
       "libshape ${PROJECT_VERSION_MAJOR} ${AREA_PACKAGE_libshape} (>= ${AREA_SYMBOLS_SINCE})\n")
  get_target_property(area_library_dir shape BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${area_library_dir})
  # The symbols file, which tells dpkg-shlibdeps from which version on each
  # symbol has been there (dpkg-gensymbols checks it against the library in
  # .ci/packages.sh). Its one symbol names std::span's extent, a size_t.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(AREA_SPAN_EXTENT m18446744073709551615)
  else()
    set(AREA_SPAN_EXTENT j4294967295)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/symbols.in ${PROJECT_BINARY_DIR}/DEBIAN/symbols @ONLY)
  set(CPACK_DEBIAN_LIBSHAPE_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/DEBIAN/shlibs
                                                  ${PROJECT_BINARY_DIR}/DEBIAN/symbols
                                                  ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
endif()

foreach(component IN LISTS area_components)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${AREA_PACKAGE_${component}})
endforeach()

# Multi-Arch, as Debian's libraries have it: the library and its development
# files of several architectures install side by side (same); the program
# serves any architecture's packages that depend on it (foreign). With
# no .comment section in the binaries, both written in by the script below.
# Each -dbgsym package installs beside its other architectures' too (same):
# its files are named by build ID.
set(CPACK_AREA_MULTI_ARCH_${AREA_PACKAGE_area} foreign)
set(CPACK_AREA_MULTI_ARCH_${AREA_PACKAGE_libshape} same)
set(CPACK_AREA_MULTI_ARCH_${AREA_PACKAGE_libshape-dev} same)
set(CPACK_AREA_MULTI_ARCH_${AREA_PACKAGE_area}-dbgsym same)
set(CPACK_AREA_MULTI_ARCH_${AREA_PACKAGE_libshape}-dbgsym same)
set(CPACK_AREA_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish_packages.cmake)
# The packages take what only the deb presets' configure gives them (the
# changelog's date, dpkg-buildflags' hardening): in any other build tree
# cpack stops before it makes anything, and says so.
if(NOT AREA_DEB_PACKAGING)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackNotConfigured.cmake CONTENT [[
message(FATAL_ERROR "This build tree makes no packages: the Debian packages are made in a tree of the deb preset "
                    "(cmake --workflow --preset deb), which configures them with AREA_DEB_PACKAGING")
]])
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackNotConfigured.cmake)
endif()

set(CPACK_VERBATIM_VARIABLES ON)  # the variables above reach CPack as written
include(CPack)

# The source archive to embed (FetchContent_Declare(shape URL ...)):
# `cmake --build BUILD_DIR --target package_source` makes
# area-VERSION.tar.gz in BUILD_DIR of what git tracks, and the same bytes
# from the same commit (cmake/source_archive.cmake). CPack's own source
# package packs the tree as it lies, build trees and editors' files too, so
# its configuration, and with it its package_source target, is removed.
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
add_custom_target(package_source
                  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                          -DARCHIVE=${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz
                          -DPREFIX=${PROJECT_NAME}-${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/source_archive.cmake
                  VERBATIM)
