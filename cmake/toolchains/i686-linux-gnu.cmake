# Linux on i686, built with Debian's g++-i686-linux-gnu and run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(AREA_CROSS_TRIPLE i686-linux-gnu)
set(AREA_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
