# Build profile powerpc: PowerPC controller (reports no version).

include(${CMAKE_CURRENT_LIST_DIR}/fam-powerpc.cmake)

set(VELKOR_VERSION_TEXT "")                      # no version text
set(VELKOR_REPORT_VERSION 0)                     # no application info is reported
set(VELKOR_STATE_PERIOD_MS 4)                    # state server pause after each period's messages
set(VELKOR_START_INIT_ROS_JOB 1)                 # trajectory-mode start also starts the job "INIT_ROS"
