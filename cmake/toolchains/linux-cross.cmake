# Linux on another processor, with Debian's cross compiler for
# AREA_CROSS_TRIPLE (aarch64-linux-gnu, ...), its libraries under
# /usr/<triple>, and qemu-user (AREA_CROSS_QEMU, qemu-aarch64, ...) to run
# what is built (optional: without it, ctest runs the tests natively where
# the host's kernel can). This project links its test programs statically,
# so the emulator needs no target libraries (cmake/AreaTargets.cmake). AREA_CROSS_PROCESSOR is CMake's name of the
# processor (aarch64, arm, mips64, ...). The cross presets set all three.
# Packages are found under /usr/<triple> only: a consumer that builds against
# a libshape installed elsewhere names it with
# -Dshape_DIR=PREFIX/lib/cmake/shape.
foreach(variable IN ITEMS AREA_CROSS_TRIPLE AREA_CROSS_PROCESSOR)
  if(NOT ${variable})
    message(FATAL_ERROR "linux-cross.cmake needs ${variable} (see the cross presets)")
  endif()
endforeach()
# try_compile's projects read this file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AREA_CROSS_TRIPLE AREA_CROSS_PROCESSOR AREA_CROSS_QEMU)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${AREA_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${AREA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${AREA_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${AREA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(AREA_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${AREA_CROSS_QEMU})
endif()
