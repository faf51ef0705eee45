# Build profile compact-1.9.12.2: compact controller, release 1.9.12.2 (no robot job start).

include(${CMAKE_CURRENT_LIST_DIR}/fam-compact.cmake)

set(VELKOR_VERSION_TEXT "1.9.12.2")              # version text reported to the controller
set(VELKOR_REPORT_VERSION 1)                     # application info ("v" + version text) is reported
set(VELKOR_STATE_PERIOD_MS 5)                    # state server pause after each period's messages
set(VELKOR_START_INIT_ROS_JOB 0)                 # trajectory-mode start leaves the job "INIT_ROS" alone
