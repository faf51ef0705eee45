# Family base: PowerPC controller (big-endian).
# Sets every setting the family fixes; a leaf profile includes this file and adds the release
# fields.

set(VELKOR_FAMILY powerpc)                       # family name (CMake only)
set(NX_SDK_FAMILY 4)                             # NX_FAMILY_POWERPC: which SDK calls exist
set(VELKOR_HAS_ROBOT_PARAMS 0)                   # no robot_params module for this family
set(VELKOR_CPU powerpc)                          # the controllers' CPU: 32-bit PowerPC (CMake only)

# Controller parameters
set(VELKOR_PARAM_SOURCE PRM_FILES)               # read from *.PRM files through GP_fetchParams
set(VELKOR_PARAM_NUMBERING PREVIOUS)             # the previous generation's numbers
set(VELKOR_TRANSLATE_S1C_NUMBERS 0)              # S1C numbers used as given
set(VELKOR_HAS_FETCH_PARAMS 1)                   # the module holds GP_fetchParams
set(VELKOR_PRM_DRIVE_PREFIX "NXRAM1:0")          # drive of the parameter files
set(VELKOR_SETUP_VALIDATION NO_PFL)              # setup checks without the PFL robot block
set(VELKOR_SETUP_CODE10_TEXT "Controller config invalid") # alarm 8003 text of setup code 10
set(VELKOR_READS_S3DS 0)                         # the s3ds table is not read
set(VELKOR_ZORV_DECISION ALL_FIVE)               # dual-arm test decides on all five values

# Controller status and start-up
set(VELKOR_USE_PFL 0)                            # no PFL: FALSE without reading
set(VELKOR_NUM_STATUS_INPUTS 16)                 # status inputs polled in one read
set(VELKOR_RTC_IS_INTEGER 1)                     # nxGetRtc gives whole milliseconds
set(VELKOR_START_DELAY_MS 0)                     # nxUsrRoot starts the init task at once
set(VELKOR_EXIT_VIA_C_EXIT 0)                    # nxUsrRoot ends with _nxExitUsrRoot
set(VELKOR_SKILL_GATE 0)                         # no skill-command listeners
set(VELKOR_ZORV_AT_INIT 0)                       # no dual-arm query at init
set(VELKOR_OWN_SNPRINTF 0)                       # snprintf/vsnprintf from the C library
set(VELKOR_UDP_DEBUG 0)                          # debug messages go to the console only

# Control groups
set(VELKOR_MAX_GROUPS 4)                         # most control groups served
set(VELKOR_CTRL_GROUP_SLOTS 4)                   # ctrlGroups slots in the Controller
set(VELKOR_GROUP_ID_MAP POWERPC)                 # R1-R4 0-3, B1-B4 4-7, S1-S3 8-10
set(VELKOR_GROUP_ID_SCAN_LAST 9)                 # group-id scan runs over ids 0..9
set(VELKOR_POSITION_READ_IDS 0-10)               # group ids the position reads accept
set(VELKOR_VELOCITY_SOURCE SERVO)                # joint speed = servo speed feedback x 0.1
set(VELKOR_SERVO_SPEED_MAX_GROUP 3)              # higher group numbers get no servo speed
set(VELKOR_SPEED_FB_ACTIVATION 0)                # speed-feedback registers not available
set(VELKOR_GOV_SCALING 0)                        # maximum increments not scaled by RC 147

# Motion
set(VELKOR_INC_MOVE_CALL EXRCS_ONCE)             # nxExRcsIncrementMove once per cycle
set(VELKOR_MOVE_RESULT_TABLE SHORT)              # -3 and any other result; no PFL, no retry
set(VELKOR_QUEUE_LOCK_TIMEOUT_TICKS 1000)        # nxSemTake time-out on a queue lock
set(VELKOR_SET_TOOL_NO 0)                        # tool selection only stores the tool

# Messages and I/O
set(VELKOR_WIRE_BIG_ENDIAN 1)                    # simple messages big-endian (floats too)
set(VELKOR_IO_READABLE_RANGES                    # readable I/O addresses (inclusive)
    10-1287 10010-11287 20010-21287 25010-26287 30010-31287 35010-36287 40010-41607
    50010-52007 60010-60647 70010-79997 80010-80647 82010-82207 1000000-1000999)
set(VELKOR_IO_WRITABLE_RANGES                    # writable I/O addresses (inclusive)
    10010-11287 25010-26287 60010-60647 1000000-1000559)
