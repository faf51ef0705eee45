# Build profile current-1.9.12.2: current generation, release 1.9.12.2.

include(${CMAKE_CURRENT_LIST_DIR}/fam-current.cmake)

set(VELKOR_VERSION_TEXT "1.9.12.2")              # version text reported to the controller
set(VELKOR_REPORT_VERSION 1)                     # application info ("v" + version text) is reported
set(VELKOR_STATE_PERIOD_MS 5)                    # state server pause after each period's messages
set(VELKOR_START_INIT_ROS_JOB 1)                 # trajectory-mode start also starts the job "INIT_ROS"
