# The compiler and linker flags of a Debian package build, as dpkg-buildflags
# gives them with every hardening feature on (hardening=+all: the stack
# protector, _FORTIFY_SOURCE, full RELRO with immediate binding; PIE is the
# compiler's default); the deb preset's toolchain file. dpkg-buildflags comes with
# dpkg-dev, which the packages need anyway (dpkg-shlibdeps).
# Without it, the configure goes on to stop in packaging.cmake, which names
# the package: an error here would be followed by CMake's misleading ones
# about the generator and the compiler.
find_program(AREA_DPKG_BUILDFLAGS dpkg-buildflags NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
if(NOT AREA_DPKG_BUILDFLAGS)
  return()
endif()
# Packages for another Debian architecture (AREA_DEB_ARCH, arm64, ...) take
# its cross compiler (linux-cross.cmake, with AREA_CROSS_TRIPLE and
# AREA_CROSS_PROCESSOR) and the flags that dpkg-buildflags gives for it as the
# host; its preset names its multiarch library directory.
set(area_host_arch)
if(AREA_DEB_ARCH)
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AREA_DEB_ARCH)
  include(${CMAKE_CURRENT_LIST_DIR}/toolchains/linux-cross.cmake)
  set(area_host_arch CC=${AREA_CROSS_TRIPLE}-gcc dpkg-architecture -a${AREA_DEB_ARCH} -c)
endif()
foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${area_host_arch}
                          ${AREA_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE area_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${area_CPPFLAGS} ${area_CXXFLAGS}")
# What packaging.cmake checks the build's flags against: a first configure
# without dpkg-dev leaves empty flags in the cache, which a later one keeps.
set(AREA_DEB_CXX_FLAGS "${CMAKE_CXX_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${area_LDFLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${area_LDFLAGS}")
