# Shared by the Linux cross toolchains: Debian's cross compiler for
# AREA_CROSS_TRIPLE, its libraries under /usr/<triple>, and qemu-user
# (AREA_CROSS_QEMU) to run what is built, so that ctest runs the tests (this
# project links its test programs statically, so the emulator needs no target
# libraries; cmake/AreaTargets.cmake). Packages are found under /usr/<triple>
# only: a consumer that builds against a libshape installed elsewhere names
# it with -Dshape_DIR=PREFIX/lib/cmake/shape.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${AREA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${AREA_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${AREA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${AREA_CROSS_QEMU})
