# toolchain-i686.cmake - builds for the i386 controllers: 32-bit x86, little-endian.
#
# Debian's cross compiler (g++-i686-linux-gnu) compiles and links against the runtime libraries
# under /usr/i686-linux-gnu. The programs run directly on an x86-64 kernel, without an emulator;
# so that they find a matching loader and libraries without a multiarch installation, every
# program names the cross toolchain's loader as its interpreter and every binary carries the
# library folder as its search path.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELKOR_CROSS_TRIPLE i686-linux-gnu)
set(VELKOR_CROSS_ROOT /usr/${VELKOR_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${VELKOR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_CROSS_TRIPLE}-g++)

# Headers and libraries from the cross root only; programs (ccache, the shell) from the host.
set(CMAKE_FIND_ROOT_PATH ${VELKOR_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Floating-point arithmetic in SSE2 registers: every operation rounds to its own type, single or
# double precision, as on the other CPUs. The x87 unit's default would carry excess precision
# through float expressions and returns, so the single-precision values of the driver (the speed
# governor's factor, the gear ratio, the pulses of a ROS value) would differ in the last place
# from every other build (velkor_config.h refuses such a build). The top CMakeLists.txt adds
# these options to every target of the tree, host layer and tests included.
set(VELKOR_CPU_COMPILE_OPTIONS -msse2 -mfpmath=sse)

set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${VELKOR_CROSS_ROOT}/lib/ld-linux.so.2 -Wl,-rpath,${VELKOR_CROSS_ROOT}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${VELKOR_CROSS_ROOT}/lib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath,${VELKOR_CROSS_ROOT}/lib")
