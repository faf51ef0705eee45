# Family base: current-generation controller (the reference family).
# Sets every setting the family fixes; a leaf profile includes this file and adds the release
# fields. The compact family builds on this file and changes only what differs.

set(VELKOR_FAMILY current)                       # family name (CMake only)
set(NX_SDK_FAMILY 1)                             # NX_FAMILY_CURRENT: which SDK calls exist
set(VELKOR_HAS_ROBOT_PARAMS 1)                   # the family also delivers robot_params (CMake only)
set(VELKOR_CPU i686)                             # the controllers' CPU: 32-bit x86 (CMake only)

# Controller parameters
set(VELKOR_PARAM_SOURCE SDK)                     # read with nxGetSystemPrm
set(VELKOR_PARAM_NUMBERING CURRENT)              # e.g. gear RC 1090-1109, encoder SV 30-37
set(VELKOR_TRANSLATE_S1C_NUMBERS 1)              # S1C numbers above 399 are mapped (784 -> 1280)
set(VELKOR_HAS_FETCH_PARAMS 0)                   # no *.PRM file reader in the module
set(VELKOR_PRM_DRIVE_PREFIX "")                  # no parameter files read
set(VELKOR_SETUP_VALIDATION FULL)                # setup checks including the PFL robot block
set(VELKOR_SETUP_CODE10_TEXT "Controller config invalid") # alarm 8003 text of setup code 10
set(VELKOR_READS_S3DS 0)                         # the s3ds table is not read
set(VELKOR_ZORV_DECISION ALL_FIVE)               # dual-arm test decides on all five values

# Controller status and start-up
set(VELKOR_USE_PFL 1)                            # PFL inputs, reaction and move results
set(VELKOR_NUM_STATUS_INPUTS 21)                 # status inputs polled in one read
set(VELKOR_RTC_IS_INTEGER 0)                     # nxGetRtc gives float milliseconds
set(VELKOR_START_DELAY_MS 0)                     # nxUsrRoot starts the init task at once
set(VELKOR_EXIT_VIA_C_EXIT 0)                    # nxUsrRoot ends with _nxExitUsrRoot
set(VELKOR_SKILL_GATE 0)                         # no skill-command listeners
set(VELKOR_ZORV_AT_INIT 0)                       # no dual-arm query at init
set(VELKOR_OWN_SNPRINTF 0)                       # snprintf/vsnprintf from the C library
set(VELKOR_UDP_DEBUG 1)                          # debug broadcast socket (port 21789) present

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
set(VELKOR_MOVE_RESULT_TABLE FULL)               # -3, -1/-19 (PFL), -20 (energy saving), others
set(VELKOR_QUEUE_LOCK_TIMEOUT_TICKS 5000)        # nxSemTake time-out on a queue lock
set(VELKOR_SET_TOOL_NO 1)                        # tool selection calls nxSetToolNo

# Messages and I/O
set(VELKOR_WIRE_BIG_ENDIAN 0)                    # simple messages little-endian
set(VELKOR_IO_READABLE_RANGES                    # readable I/O addresses (inclusive)
    10-5127 10010-15127 20010-25127 27010-29567 30010-35127 37010-39567 40010-42567
    50010-55127 60010-60647 70010-79997 80010-85127 87010-87207 1000000-1000999)
set(VELKOR_IO_WRITABLE_RANGES                    # writable I/O addresses (inclusive)
    10010-15127 27010-29567 60010-60647 1000000-1000559)
