# Another C library or system through zig's clang, which brings its own:
# AREA_ZIG_TARGET is zig's name of the target (x86_64-linux-musl: musl and
# libc++; x86_64-macos, aarch64-macos: the macOS SDK's headers and stubs) and
# AREA_ZIG the zig program (tools/zig/ installs it: .ci/install.sh). The musl
# and macos presets set both. Test programs link statically where the target
# allows (cmake/AreaTargets.cmake), so musl's run here as they are.
foreach(variable IN ITEMS AREA_ZIG AREA_ZIG_TARGET)
  if(NOT ${variable})
    message(FATAL_ERROR "zig.cmake needs ${variable} (see the musl and macos presets)")
  endif()
endforeach()
if(NOT EXISTS ${AREA_ZIG})
  message(FATAL_ERROR "No zig at ${AREA_ZIG}: npm ci --prefix tools/zig installs it (.ci/install.sh does)")
endif()
# try_compile's projects read this file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AREA_ZIG AREA_ZIG_TARGET)
if(AREA_ZIG_TARGET MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
else()
  set(CMAKE_SYSTEM_NAME Linux)
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${AREA_ZIG_TARGET})
# CMake takes a compiler, archiver and indexer as one program each: a script
# for each of zig's. The compilers' drop -Wl,-v, which CMake passes to learn
# Apple's linker and zig's refuses.
set(zig_tools ${CMAKE_BINARY_DIR}/zig-tools)
foreach(tool IN ITEMS c++ cc ar ranlib)
  set(arguments ${tool})
  set(filter "")
  if(tool MATCHES "^c")
    list(APPEND arguments -target ${AREA_ZIG_TARGET})
    set(filter "for a; do shift; [ \"$a\" = -Wl,-v ] || set -- \"$@\" \"$a\"; done\n")
  endif()
  list(JOIN arguments " " arguments)
  file(CONFIGURE OUTPUT ${zig_tools}/${tool} CONTENT "#!/bin/sh\n${filter}exec '${AREA_ZIG}' ${arguments} \"$@\"\n")
  file(CHMOD ${zig_tools}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                              WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER ${zig_tools}/c++)
set(CMAKE_C_COMPILER ${zig_tools}/cc)  # GoogleTest's project enables C too
set(CMAKE_AR ${zig_tools}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${zig_tools}/ranlib CACHE FILEPATH "")
# A macOS build is compiled and linked here, never installed: CMake asks
# for Apple's install_name_tool all the same, which zig lacks.
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  file(CONFIGURE OUTPUT ${zig_tools}/install_name_tool
       CONTENT "#!/bin/sh\necho 'install_name_tool: a macOS build made with zig is not installed here' >&2\nexit 1\n")
  file(CHMOD ${zig_tools}/install_name_tool PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_INSTALL_NAME_TOOL ${zig_tools}/install_name_tool CACHE FILEPATH "")
endif()
# Nothing of the build machine's is found for the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
