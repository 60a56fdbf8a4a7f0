# Linux on 64-bit little-endian POWER, built with Debian's g++-powerpc64le-linux-gnu and run under qemu-ppc64le.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(AREA_CROSS_TRIPLE powerpc64le-linux-gnu)
set(AREA_CROSS_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
