# Linux on 32-bit ARM, soft float, built with Debian's g++-arm-linux-gnueabi and run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(AREA_CROSS_TRIPLE arm-linux-gnueabi)
set(AREA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
