# Linux on 64-bit little-endian MIPS, built with Debian's g++-mips64el-linux-gnuabi64 and run under qemu-mips64el.
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(AREA_CROSS_TRIPLE mips64el-linux-gnuabi64)
set(AREA_CROSS_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
