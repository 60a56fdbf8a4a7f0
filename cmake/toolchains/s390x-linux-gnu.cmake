# Linux on s390x, built with Debian's g++-s390x-linux-gnu and run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(AREA_CROSS_TRIPLE s390x-linux-gnu)
set(AREA_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
