# Family base: previous-generation controller.
# Sets every setting the family fixes; a leaf profile includes this file and adds the release
# fields.

set(VELKOR_FAMILY previous)                      # family name (CMake only)
set(NX_SDK_FAMILY 3)                             # NX_FAMILY_PREVIOUS: which SDK calls exist
set(VELKOR_HAS_ROBOT_PARAMS 1)                   # the family also delivers robot_params (CMake only)
set(VELKOR_CPU i686)                             # the controllers' CPU: 32-bit x86 (CMake only)

# Controller parameters
set(VELKOR_PARAM_SOURCE SDK)                     # read with nxGetSystemPrm
set(VELKOR_PARAM_NUMBERING PREVIOUS)             # e.g. gear RC 972-987, encoder SV 24-31
set(VELKOR_TRANSLATE_S1C_NUMBERS 0)              # S1C numbers used as given (784-791)
set(VELKOR_HAS_FETCH_PARAMS 0)                   # no *.PRM file reader in the module
set(VELKOR_PRM_DRIVE_PREFIX "")                  # no parameter files read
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
set(VELKOR_CTRL_GROUP_SLOTS 32)                  # ctrlGroups slots in the Controller
set(VELKOR_GROUP_ID_MAP STANDARD)                # R1-R8 0-7, B1-B8 8-15, S1-S24 16-39
set(VELKOR_GROUP_ID_SCAN_LAST 17)                # group-id scan runs over ids 0..17
set(VELKOR_POSITION_READ_IDS 0-3 8-11 16-18)     # group ids the position reads accept
set(VELKOR_VELOCITY_SOURCE REGISTERS)            # joint speed from the speed-feedback registers
set(VELKOR_SERVO_SPEED_MAX_GROUP -1)             # servo speed feedback not used
set(VELKOR_SPEED_FB_ACTIVATION 1)                # speed feedback enabled through "SC.PRM"
set(VELKOR_GOV_SCALING 0)                        # maximum increments not scaled by RC 147

# Motion
set(VELKOR_INC_MOVE_CALL EXRCS_ONCE)             # nxExRcsIncrementMove once per cycle
set(VELKOR_MOVE_RESULT_TABLE SHORT)              # -3 and any other result; no PFL, no retry
set(VELKOR_QUEUE_LOCK_TIMEOUT_TICKS 1000)        # nxSemTake time-out on a queue lock
set(VELKOR_SET_TOOL_NO 1)                        # tool selection calls nxSetToolNo

# Messages and I/O
set(VELKOR_WIRE_BIG_ENDIAN 0)                    # simple messages little-endian
set(VELKOR_IO_READABLE_RANGES                    # readable I/O addresses (inclusive)
    10-5127 10010-15127 20010-25127 27010-29567 30010-35127 37010-39567 40010-41607
    50010-53007 60010-60647 70010-79997 80010-82007 82010-82207 1000000-1000999)
set(VELKOR_IO_WRITABLE_RANGES                    # writable I/O addresses (inclusive)
    10010-15127 27010-29567 60010-60647 1000000-1000559)
