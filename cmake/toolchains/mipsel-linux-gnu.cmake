# Linux on 32-bit little-endian MIPS, built with Debian's g++-mipsel-linux-gnu and run under qemu-mipsel.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(AREA_CROSS_TRIPLE mipsel-linux-gnu)
set(AREA_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
