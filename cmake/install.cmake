# Install rules, each in one of three components, which are also the Debian
# packages (see packaging.cmake):
#   area          the program and its manual page
#   libshape      the shared library's runtime file (nothing for a static one)
#   libshape-dev  the header, the .so name link or the static library, the
#                 CMake package and shape.pc
# Each component also carries the licence (as a machine-readable copyright
# file) and the changelog, in share/doc/<its package>. AREA_DEB_PACKAGING (on
# in the deb preset) writes the changelog in Debian's format and adds the
# lintian overrides.
include(CMakePackageConfigHelpers)

set(AREA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/shape)
# The one place that names each component's package.
set(AREA_PACKAGE_area area)
set(AREA_PACKAGE_libshape libshape${PROJECT_VERSION_MAJOR})
set(AREA_PACKAGE_libshape-dev libshape-dev)
# In /usr the system's paths serve (no RUNPATH, plain paths in shape.pc);
# anywhere else the install finds itself from its own place.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(AREA_SYSTEM_PREFIX ON)
else()
  set(AREA_SYSTEM_PREFIX OFF)
endif()

# Sets `installed` to `input` compressed at build time into `output`, as
# Debian wants manual pages and changelogs (-n: no name or time stamp inside,
# so the bytes repeat); without gzip (Windows), to `input` itself.
find_program(AREA_GZIP gzip)
function(area_gzip input output installed)
  if(AREA_GZIP)
    add_custom_command(OUTPUT ${output} COMMAND ${AREA_GZIP} -9nc ${input} > ${output} DEPENDS ${input} VERBATIM)
    set(${installed} ${output} PARENT_SCOPE)
  else()
    set(${installed} ${input} PARENT_SCOPE)
  endif()
endfunction()

# The licence's text and holder come from LICENSE alone.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE area_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" area_copyright_line "${area_license}")
set(AREA_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^[-0-9, ]+ " "" AREA_AUTHORS "${AREA_COPYRIGHT}")
set(AREA_CONTACT "${AREA_AUTHORS} <area@example.org>")
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" area_license "${area_license}")
string(STRIP "${area_license}" area_license)
string(REPLACE "\n\n" "\n.\n" area_license "${area_license}")
string(REPLACE "\n" "\n " area_license "${area_license}")
set(AREA_LICENSE_TEXT " ${area_license}")
configure_file(cmake/copyright.in copyright @ONLY)

# The date of this version's entry in CHANGELOG.md is its release date (the
# manual page's). Packages need one; any other build of a version not yet
# released calls it so.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md area_release REGEX "^## \\[${PROJECT_VERSION}\\] - ")
if(area_release MATCHES "([0-9]+-[0-9]+-[0-9]+)$")
  set(AREA_RELEASE_DATE ${CMAKE_MATCH_1})
elseif(AREA_DEB_PACKAGING)
  message(FATAL_ERROR "CHANGELOG.md has no dated entry '## [${PROJECT_VERSION}] - YYYY-MM-DD', which packages need")
else()
  set(AREA_RELEASE_DATE unreleased)
endif()

# A Debian package is native here (the project makes it), so its changelog is
# the project's, in Debian's format.
if(AREA_DEB_PACKAGING)
  include(cmake/debian/changelog.cmake)
  area_gzip(${PROJECT_BINARY_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/changelog.gz area_changelog)
else()
  area_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/changelog.gz area_changelog)
endif()
set(area_docs ${area_changelog})

# The library.
install(TARGETS shape EXPORT shapeTargets
  RUNTIME COMPONENT libshape
  LIBRARY COMPONENT libshape NAMELINK_COMPONENT libshape-dev
  ARCHIVE COMPONENT libshape-dev
  FILE_SET HEADERS COMPONENT libshape-dev)
install(EXPORT shapeTargets NAMESPACE shape:: DESTINATION ${AREA_CMAKE_DIR} COMPONENT libshape-dev)
# The build tree is a package too: find_package(shape) with CMAKE_PREFIX_PATH
# (or shape_DIR) at it finds shapeConfig.cmake and these targets there.
export(EXPORT shapeTargets NAMESPACE shape:: FILE ${PROJECT_BINARY_DIR}/shapeTargets.cmake)
# Where the library links the threads library (see shape/), its package and
# shape.pc say so: the CMake package finds it where the library passes it on
# to its consumers (a static libshape), pkg-config's static link adds it.
get_target_property(area_shape_links shape LINK_LIBRARIES)
get_target_property(area_shape_interface shape INTERFACE_LINK_LIBRARIES)
if("Threads::Threads" IN_LIST area_shape_interface)
  set(AREA_CONFIG_FINDS_THREADS ON)
else()
  set(AREA_CONFIG_FINDS_THREADS OFF)
endif()
configure_package_config_file(cmake/shapeConfig.cmake.in shapeConfig.cmake INSTALL_DESTINATION ${AREA_CMAKE_DIR})
write_basic_package_version_file(shapeConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/shapeConfig.cmake ${PROJECT_BINARY_DIR}/shapeConfigVersion.cmake
        DESTINATION ${AREA_CMAKE_DIR} COMPONENT libshape-dev)

# pkg-config, for builds without CMake. Outside /usr its prefix is found from
# the .pc file's own place, so the install may be made with --prefix at
# install time and moved afterwards. No -std flag: the language standard is
# the consumer's to choose (the header needs C++20 and says so), as with
# CMake's cxx_std_20, which asks for at least C++20.
if(AREA_SYSTEM_PREFIX OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(AREA_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(AREA_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH area_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" area_pc_up "${area_pc_up}")
  set(AREA_PC_LIBDIR "\${pcfiledir}/${area_pc_up}/${CMAKE_INSTALL_LIBDIR}")
  set(AREA_PC_INCLUDEDIR "\${pcfiledir}/${area_pc_up}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(AREA_PC_CFLAGS "")
if(BUILD_SHARED_LIBS)
  set(AREA_PC_CFLAGS "-DSHAPE_SHARED ")
endif()
set(AREA_PC_LIBS_PRIVATE "")
if("Threads::Threads" IN_LIST area_shape_links)
  set(AREA_PC_LIBS_PRIVATE -pthread)
endif()
# It names the library of its own configuration (libshape-debug in Debug).
# Debug installed beside another configuration in one prefix leaves that
# one's shape.pc in place, as the CMake package prefers it too.
configure_file(cmake/shape.pc.in shape.pc.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig/$<CONFIG>/shape.pc INPUT ${PROJECT_BINARY_DIR}/shape.pc.in)
install(CODE "
  set(area_pc_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_LIBDIR}\")
    set(area_pc_dir \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  endif()
  if(NOT CMAKE_INSTALL_CONFIG_NAME STREQUAL \"Debug\" OR NOT EXISTS \"\$ENV{DESTDIR}\${area_pc_dir}/shape.pc\")
    file(REMOVE \"\$ENV{DESTDIR}\${area_pc_dir}/shape.pc\")  # another configuration's, made at the same time
    file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig/\${CMAKE_INSTALL_CONFIG_NAME}/shape.pc\" DESTINATION \"\${area_pc_dir}\")
  endif()" COMPONENT libshape-dev)

# The program, and its manual page with the project's version in its title.
set(area_components libshape-dev)
if(BUILD_SHARED_LIBS)
  list(APPEND area_components libshape)
endif()
if(AREA_BUILD_PROGRAM)
  # Installed beside a shared libshape outside /usr, the program finds it from
  # its own place ($ORIGIN; on Apple, @loader_path).
  if(BUILD_SHARED_LIBS AND NOT AREA_SYSTEM_PREFIX)
    file(RELATIVE_PATH area_lib_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    if(APPLE)
      set(area_origin @loader_path)
    else()
      set(area_origin $ORIGIN)
    endif()
    set_target_properties(area PROPERTIES INSTALL_RPATH "${area_origin}/${area_lib_from_bin}")
  endif()
  install(TARGETS area RUNTIME COMPONENT area)
  configure_file(area/area.1.in area/area.1 @ONLY)
  area_gzip(${PROJECT_BINARY_DIR}/area/area.1 ${PROJECT_BINARY_DIR}/area/area.1.gz area_manual)
  list(APPEND area_docs ${area_manual})
  install(FILES ${area_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT area)
  list(APPEND area_components area)
endif()
add_custom_target(area_docs ALL DEPENDS ${area_docs})

foreach(component IN LISTS area_components)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${area_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${AREA_PACKAGE_${component}} COMPONENT ${component})
endforeach()

# CMake 3.25's CPack writes its own ldconfig call into a library package's
# maintainer scripts, which lintian flags; the override says why.
if(AREA_DEB_PACKAGING AND BUILD_SHARED_LIBS)
  configure_file(cmake/debian/libshape.lintian-overrides.in lintian-overrides/${AREA_PACKAGE_libshape} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides/${AREA_PACKAGE_libshape}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT libshape)
endif()
