# Family base: compact controller. The current generation's settings, except what is set below.

include(${CMAKE_CURRENT_LIST_DIR}/fam-current.cmake)

set(VELKOR_FAMILY compact)                       # family name (CMake only)
set(NX_SDK_FAMILY 2)                             # NX_FAMILY_COMPACT
set(VELKOR_HAS_ROBOT_PARAMS 0)                   # no robot_params module for this family

# Smaller readable I/O areas (rows 20010-21287 and 30010-31287)
set(VELKOR_IO_READABLE_RANGES                    # readable I/O addresses (inclusive)
    10-5127 10010-15127 20010-21287 27010-29567 30010-31287 37010-39567 40010-42567
    50010-55127 60010-60647 70010-79997 80010-85127 87010-87207 1000000-1000999)
