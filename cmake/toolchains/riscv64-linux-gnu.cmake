# Linux on 64-bit RISC-V, built with Debian's g++-riscv64-linux-gnu and run under qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(AREA_CROSS_TRIPLE riscv64-linux-gnu)
set(AREA_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
