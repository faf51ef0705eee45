# Family base: older controller. Its module also carries the older-controller additions: the
# skill-command gate, its own snprintf/vsnprintf and the *.PRM file reader.
# Sets every setting the family fixes; a leaf profile includes this file and adds the release
# fields.

set(VELKOR_FAMILY older)                         # family name (CMake only)
set(NX_SDK_FAMILY 5)                             # NX_FAMILY_OLDER: which SDK calls exist
set(VELKOR_HAS_ROBOT_PARAMS 1)                   # the family also delivers robot_params (CMake only)
set(VELKOR_CPU i686)                             # the controllers' CPU: 32-bit x86 (CMake only)

# Controller parameters
set(VELKOR_PARAM_SOURCE PRM_FILES)               # read from *.PRM files through GP_fetchParams
set(VELKOR_PARAM_NUMBERING PREVIOUS)             # the previous generation's numbers
set(VELKOR_TRANSLATE_S1C_NUMBERS 0)              # S1C numbers used as given
set(VELKOR_HAS_FETCH_PARAMS 1)                   # the module holds GP_fetchParams
set(VELKOR_PRM_DRIVE_PREFIX "NXRAM1:")           # drive of the parameter files
set(VELKOR_SETUP_VALIDATION OLDER)               # no PFL block; extra S1D/FD/S3D/S2C/dual-arm checks
set(VELKOR_SETUP_CODE10_TEXT "Velkor: Reconfigure waist axis") # alarm 8003 text of setup code 10
set(VELKOR_READS_S3DS 1)                         # the s3ds table (32-bit words) is read
set(VELKOR_ZORV_DECISION FIRST_THREE)            # dual-arm test decides on the first three values

# Controller status and start-up
set(VELKOR_USE_PFL 0)                            # no PFL: FALSE without reading
set(VELKOR_NUM_STATUS_INPUTS 16)                 # status inputs polled in one read
set(VELKOR_RTC_IS_INTEGER 1)                     # nxGetRtc gives whole milliseconds
set(VELKOR_START_DELAY_MS 10000)                 # nxUsrRoot sleeps before the init task
set(VELKOR_EXIT_VIA_C_EXIT 1)                    # nxUsrRoot ends with the C library's exit(0)
set(VELKOR_SKILL_GATE 1)                         # skill-command listeners gate motion readiness
set(VELKOR_ZORV_AT_INIT 1)                       # dual-arm query at init (bIsZorvSystem)
set(VELKOR_OWN_SNPRINTF 1)                       # the module defines snprintf/vsnprintf
set(VELKOR_UDP_DEBUG 0)                          # debug messages go to the console only

# Control groups
set(VELKOR_MAX_GROUPS 3)                         # most control groups served
set(VELKOR_CTRL_GROUP_SLOTS 32)                  # ctrlGroups slots in the Controller
set(VELKOR_GROUP_ID_MAP STANDARD)                # R1-R8 0-7, B1-B8 8-15, S1-S24 16-39
set(VELKOR_GROUP_ID_SCAN_LAST 17)                # group-id scan runs over ids 0..17
set(VELKOR_POSITION_READ_IDS 0-3 8-11 16-18)     # group ids the position reads accept
set(VELKOR_VELOCITY_SOURCE SERVO)                # joint speed = servo speed feedback x 0.1
set(VELKOR_SERVO_SPEED_MAX_GROUP 2)              # higher group numbers get no servo speed
set(VELKOR_SPEED_FB_ACTIVATION 0)                # speed-feedback registers not available
set(VELKOR_GOV_SCALING 1)                        # maximum increments scaled by RC 147 / 100

# Motion
set(VELKOR_INC_MOVE_CALL MEI_TWICE)              # nxMeiIncrementMove (4, ...) then (5, 2)
set(VELKOR_MOVE_RESULT_TABLE OLDER)              # per call: error flag, stop, print
set(VELKOR_QUEUE_LOCK_TIMEOUT_TICKS 1000)        # nxSemTake time-out on a queue lock
set(VELKOR_SET_TOOL_NO 1)                        # tool selection calls nxSetToolNo

# Messages and I/O
set(VELKOR_WIRE_BIG_ENDIAN 0)                    # simple messages little-endian
set(VELKOR_IO_READABLE_RANGES                    # readable I/O addresses (inclusive)
    10-2567 10010-12567 20010-22567 25010-27567 30010-32567 35010-37567 40010-41607
    50010-52007 60010-60647 70010-79997 80010-80647 82010-82207 1000000-1000999)
set(VELKOR_IO_WRITABLE_RANGES                    # writable I/O addresses (inclusive)
    10010-12567 25010-27567 60010-60647 1000000-1000559)
