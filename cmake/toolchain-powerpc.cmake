# toolchain-powerpc.cmake - builds for the PowerPC controller: 32-bit PowerPC, big-endian.
#
# Debian's cross compiler (g++-powerpc-linux-gnu) compiles and links against the runtime
# libraries under /usr/powerpc-linux-gnu. The programs run under user-mode emulation
# (qemu-ppc); its -L option makes the guest's loader and libraries come from the cross root.
# CMake runs every test program through CMAKE_CROSSCOMPILING_EMULATOR, GoogleTest's test
# discovery included; tests that start a program of the build themselves read the same
# emulator from the compile definition VELKOR_EMULATOR (tests/CMakeLists.txt).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(VELKOR_CROSS_TRIPLE powerpc-linux-gnu)
set(VELKOR_CROSS_ROOT /usr/${VELKOR_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${VELKOR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${VELKOR_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELKOR_QEMU_PPC NAMES qemu-ppc qemu-ppc-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_QEMU_PPC} -L ${VELKOR_CROSS_ROOT})
