# Linux on aarch64, built with Debian's g++-aarch64-linux-gnu and run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(AREA_CROSS_TRIPLE aarch64-linux-gnu)
set(AREA_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
