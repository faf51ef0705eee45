# VelkorProfiles.cmake - loads the build profiles and turns them into targets.
#
# A profile is controller/build/<name>.cmake: it includes its family base (fam-<family>.cmake)
# and sets the release fields; the base sets everything the family fixes. Every such leaf file is
# a profile (velkor_leaf_profiles), so a new release is its leaf file and nothing else. The loader includes the
# profile inside a function, so its variables vanish afterwards, and watches every declared
# setting (VelkorSettings.cmake) while it does. That lets it refuse a profile where
#   - a setting is missing, or a variable that looks like a setting is not a declared one;
#   - a file sets the same setting twice, a leaf sets a family setting or a base a release one;
#   - a base sets a setting again that an included base already set to the same value (a base
#     that builds on another changes only what differs);
#   - a value has the wrong form for its kind.
# For every loaded profile P it then creates
#   velkor_settings_<P>            INTERFACE target: every setting as a compile definition;
#   velkor_family_settings_<fam>   INTERFACE target: the family settings + VELKOR_FAMILY_OBJECTS,
#                                  for code compiled once per family;
# and records the global properties / variables VELKOR_PROFILE_FAMILY_<P>,
# VELKOR_PROFILE_FAMILY_ID_<P>, VELKOR_PROFILE_HAS_ROBOT_PARAMS_<P> and, per setting,
# VELKOR_PROFILE_VALUE_<P>_<SETTING> (the value as the profile wrote it).

include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/VelkorSettings.cmake)

set(VELKOR_PROFILE_DIR ${PROJECT_SOURCE_DIR}/controller/build)

# velkor_leaf_profiles(<out-var>): the names of every leaf profile in controller/build (each
# <name>.cmake that is not a family base fam-*.cmake), in natural order (1.9.9 before 1.9.12).
# The folder is looked at again at every build, so adding or removing a leaf reconfigures the tree.
function(velkor_leaf_profiles out)
  file(GLOB files CONFIGURE_DEPENDS ${VELKOR_PROFILE_DIR}/*.cmake)
  set(names "")
  foreach(file IN LISTS files)
    # Without the last extension only: a release name has dots of its own.
    get_filename_component(name ${file} NAME_WLE)
    if(NOT name MATCHES "^fam-")
      list(APPEND names ${name})
    endif()
  endforeach()
  list(SORT names COMPARE NATURAL)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Called by CMake for every access to a watched setting; records who wrote it while a profile
# is being loaded.
function(_velkor_watch_setting var access value current_file)
  get_property(loading GLOBAL PROPERTY VELKOR_LOADING_PROFILE)
  if(loading AND access MATCHES "MODIFIED_ACCESS$")
    get_property(writers GLOBAL PROPERTY VELKOR_WRITES_${var})
    list(LENGTH writers n)
    set_property(GLOBAL APPEND PROPERTY VELKOR_WRITES_${var} "${current_file}")
    # A value may itself be a list, so each write gets a property of its own.
    set_property(GLOBAL PROPERTY VELKOR_WRITTEN_VALUE_${var}_${n} "${value}")
  endif()
endfunction()

get_property(_velkor_all_settings GLOBAL PROPERTY VELKOR_SETTINGS)
foreach(_s IN LISTS _velkor_all_settings)
  variable_watch(${_s} _velkor_watch_setting)
endforeach()
unset(_s)

function(_velkor_profile_error profile text)
  message(FATAL_ERROR "build profile '${profile}' (${VELKOR_PROFILE_DIR}/${profile}.cmake): ${text}")
endfunction()

# Turns one setting's value into the text of its compile definition (or fails).
function(_velkor_setting_to_define profile name value out)
  get_property(kind GLOBAL PROPERTY VELKOR_SETTING_KIND_${name})
  get_property(allowed GLOBAL PROPERTY VELKOR_SETTING_VALUES_${name})
  list(LENGTH value count)
  if(NOT kind STREQUAL "RANGES" AND NOT count EQUAL 1 AND NOT (kind STREQUAL "STRING" AND count EQUAL 0))
    _velkor_profile_error(${profile} "${name} takes one value, got '${value}'")
  endif()
  if(kind STREQUAL "FLAG")
    if(NOT value MATCHES "^[01]$")
      _velkor_profile_error(${profile} "${name} is a flag (0 or 1), got '${value}'")
    endif()
    set(text "${value}")
  elseif(kind STREQUAL "INT")
    if(NOT value MATCHES "^-?[0-9]+$")
      _velkor_profile_error(${profile} "${name} is a whole number, got '${value}'")
    endif()
    set(text "${value}")
  elseif(kind STREQUAL "STRING")
    string(REPLACE "\\" "\\\\" text "${value}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(text "\"${text}\"")
  elseif(kind STREQUAL "ENUM")
    if(NOT value IN_LIST allowed)
      _velkor_profile_error(${profile} "${name} is one of ${allowed}, got '${value}'")
    endif()
    set(text "${name}_${value}")
  elseif(kind STREQUAL "RANGES")
    if(count EQUAL 0)
      _velkor_profile_error(${profile} "${name} needs at least one lo-hi range")
    endif()
    set(pairs "")
    set(previous_hi -1)
    foreach(range IN LISTS value)
      if(NOT range MATCHES "^([0-9]+)-([0-9]+)$")
        _velkor_profile_error(${profile} "${name}: '${range}' is not a lo-hi range")
      endif()
      set(lo ${CMAKE_MATCH_1})
      set(hi ${CMAKE_MATCH_2})
      if(lo GREATER hi)
        _velkor_profile_error(${profile} "${name}: range ${range} runs backwards")
      endif()
      if(NOT lo GREATER previous_hi)
        _velkor_profile_error(${profile} "${name}: range ${range} is out of order or overlaps")
      endif()
      set(previous_hi ${hi})
      list(APPEND pairs "{${lo}, ${hi}}")
    endforeach()
    # The spaces make CMake quote the definition on the command line, so no shell expands
    # the braces.
    list(JOIN pairs ", " text)
    set(text "{${text}}")
  elseif(kind STREQUAL "NAME")
    if(NOT value IN_LIST VELKOR_FAMILY_NAMES)
      _velkor_profile_error(${profile} "${name} is one of ${VELKOR_FAMILY_NAMES}, got '${value}'")
    endif()
    set(text "${value}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Includes controller/build/<profile>.cmake in this function's scope, checks it, and stores the
# result in global properties.
function(_velkor_load_profile profile)
  set(_vp_file ${VELKOR_PROFILE_DIR}/${profile}.cmake)
  if(NOT EXISTS ${_vp_file} OR profile MATCHES "^fam-")
    _velkor_profile_error(${profile} "no such leaf profile")
  endif()
  get_property(_vp_settings GLOBAL PROPERTY VELKOR_SETTINGS)
  foreach(_vp_s IN LISTS _vp_settings)
    set_property(GLOBAL PROPERTY VELKOR_WRITES_${_vp_s} "")
  endforeach()
  get_cmake_property(_vp_before VARIABLES)

  set_property(GLOBAL PROPERTY VELKOR_LOADING_PROFILE ${profile})
  include(${_vp_file})
  set_property(GLOBAL PROPERTY VELKOR_LOADING_PROFILE "")

  # Variables that look like settings but are not declared ones (a typo, or a setting that was
  # never added to VelkorSettings.cmake).
  get_cmake_property(_vp_after VARIABLES)
  list(REMOVE_ITEM _vp_after ${_vp_before})
  foreach(_vp_v IN LISTS _vp_after)
    if(_vp_v MATCHES "^(VELKOR_|NX_)" AND NOT _vp_v IN_LIST _vp_settings)
      _velkor_profile_error(${profile} "sets ${_vp_v}, which is not a declared build setting")
    endif()
  endforeach()

  set(_vp_release_defs "")
  set(_vp_family_defs "")
  foreach(_vp_s IN LISTS _vp_settings)
    get_property(_vp_scope GLOBAL PROPERTY VELKOR_SETTING_SCOPE_${_vp_s})
    get_property(_vp_writers GLOBAL PROPERTY VELKOR_WRITES_${_vp_s})
    if(NOT _vp_writers)
      _velkor_profile_error(${profile} "does not set ${_vp_s}")
    endif()
    set(_vp_seen "")
    set(_vp_last_value "")
    set(_vp_index 0)
    foreach(_vp_w IN LISTS _vp_writers)
      get_filename_component(_vp_wname ${_vp_w} NAME)
      if(_vp_w IN_LIST _vp_seen)
        _velkor_profile_error(${profile} "${_vp_wname} sets ${_vp_s} more than once")
      endif()
      list(APPEND _vp_seen ${_vp_w})
      if(_vp_scope STREQUAL "RELEASE" AND NOT _vp_w STREQUAL _vp_file)
        _velkor_profile_error(${profile} "${_vp_s} is a release field; only the leaf profile sets it, not ${_vp_wname}")
      endif()
      if(NOT _vp_scope STREQUAL "RELEASE" AND NOT _vp_wname MATCHES "^fam-.*\\.cmake$")
        _velkor_profile_error(${profile} "${_vp_s} is a family setting; only a family base sets it, not ${_vp_wname}")
      endif()
      get_property(_vp_value_written GLOBAL PROPERTY VELKOR_WRITTEN_VALUE_${_vp_s}_${_vp_index})
      if(_vp_index GREATER 0 AND _vp_value_written STREQUAL _vp_last_value)
        _velkor_profile_error(${profile} "${_vp_wname} sets ${_vp_s} to the value its base already gives")
      endif()
      set(_vp_last_value "${_vp_value_written}")
      math(EXPR _vp_index "${_vp_index} + 1")
    endforeach()
    # Checks the value of every kind; BUILD settings stay in CMake.
    _velkor_setting_to_define(${profile} ${_vp_s} "${${_vp_s}}" _vp_text)
    if(_vp_scope STREQUAL "RELEASE")
      list(APPEND _vp_release_defs "${_vp_s}=${_vp_text}")
    elseif(_vp_scope STREQUAL "FAMILY")
      list(APPEND _vp_family_defs "${_vp_s}=${_vp_text}")
    endif()
    set_property(GLOBAL PROPERTY VELKOR_PROFILE_VALUE_${profile}_${_vp_s} "${${_vp_s}}")
  endforeach()

  if(NOT NX_SDK_FAMILY EQUAL VELKOR_FAMILY_ID_${VELKOR_FAMILY})
    _velkor_profile_error(${profile} "NX_SDK_FAMILY ${NX_SDK_FAMILY} is not the number of family '${VELKOR_FAMILY}' (${VELKOR_FAMILY_ID_${VELKOR_FAMILY}})")
  endif()

  set_property(GLOBAL PROPERTY VELKOR_PROFILE_FAMILY_${profile} ${VELKOR_FAMILY})
  set_property(GLOBAL PROPERTY VELKOR_PROFILE_FAMILY_ID_${profile} ${NX_SDK_FAMILY})
  set_property(GLOBAL PROPERTY VELKOR_PROFILE_HAS_ROBOT_PARAMS_${profile} ${VELKOR_HAS_ROBOT_PARAMS})
  set_property(GLOBAL PROPERTY VELKOR_PROFILE_RELEASE_DEFS_${profile} "${_vp_release_defs}")
  set_property(GLOBAL PROPERTY VELKOR_PROFILE_FAMILY_DEFS_${profile} "${_vp_family_defs}")
endfunction()

# velkor_profile_setting(<out-var> <profile> <setting>): the value a loaded profile gives.
function(velkor_profile_setting out profile setting)
  get_property(defined GLOBAL PROPERTY VELKOR_PROFILE_VALUE_${profile}_${setting} SET)
  if(NOT defined)
    message(FATAL_ERROR "velkor_profile_setting: profile '${profile}' is not loaded or has no ${setting}")
  endif()
  get_property(value GLOBAL PROPERTY VELKOR_PROFILE_VALUE_${profile}_${setting})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Compile options of every driver-side (controller) source of a family: the controller's module
# is plain procedural C++ without exceptions or RTTI; the older family formats text with the
# module's own snprintf/vsnprintf, so the compiler must not replace those calls by built-ins.
# velkor_config.h is force-included so that every controller source reads its settings through it.
function(_velkor_controller_options family)
  set(target velkor_controller_options_${family})
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} INTERFACE)
  # The SDK's headers (sdk/include), never the host layer's.
  target_link_libraries(${target} INTERFACE nx_sdk)
  target_include_directories(${target} INTERFACE
    ${PROJECT_SOURCE_DIR}/controller/build
    ${PROJECT_SOURCE_DIR}/controller)
  target_compile_options(${target} INTERFACE
    -fno-exceptions
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    -fasynchronous-unwind-tables
    -fvisibility=default
    -Wundef
    "SHELL:-include ${PROJECT_SOURCE_DIR}/controller/build/velkor_config.h")
  if(family STREQUAL "older")
    target_compile_options(${target} INTERFACE -fno-builtin-snprintf -fno-builtin-vsnprintf)
  endif()
endfunction()

# velkor_define_profiles(<profile>...): loads each profile, creates its targets and records the
# per-profile variables in the caller's scope. Sets VELKOR_FAMILIES (families in use, in order).
function(velkor_define_profiles)
  set(families "")
  foreach(profile IN LISTS ARGN)
    _velkor_load_profile(${profile})
    get_property(family GLOBAL PROPERTY VELKOR_PROFILE_FAMILY_${profile})
    get_property(family_id GLOBAL PROPERTY VELKOR_PROFILE_FAMILY_ID_${profile})
    get_property(has_params GLOBAL PROPERTY VELKOR_PROFILE_HAS_ROBOT_PARAMS_${profile})
    get_property(release_defs GLOBAL PROPERTY VELKOR_PROFILE_RELEASE_DEFS_${profile})
    get_property(family_defs GLOBAL PROPERTY VELKOR_PROFILE_FAMILY_DEFS_${profile})

    add_library(velkor_settings_${profile} INTERFACE)
    target_compile_definitions(velkor_settings_${profile} INTERFACE ${family_defs} ${release_defs})

    # Every release of a family must agree on the family settings, or code compiled once for
    # the family would not fit all of them.
    if(family IN_LIST families)
      get_property(first_defs GLOBAL PROPERTY VELKOR_FAMILY_DEFS_${family})
      if(NOT first_defs STREQUAL family_defs)
        message(FATAL_ERROR "build profile '${profile}': its family settings differ from those of the other '${family}' profiles")
      endif()
    else()
      list(APPEND families ${family})
      set_property(GLOBAL PROPERTY VELKOR_FAMILY_DEFS_${family} "${family_defs}")
      set_property(GLOBAL PROPERTY VELKOR_FAMILY_HAS_ROBOT_PARAMS_${family} ${has_params})
      add_library(velkor_family_settings_${family} INTERFACE)
      target_compile_definitions(velkor_family_settings_${family} INTERFACE
        ${family_defs} VELKOR_FAMILY_OBJECTS=1)
      _velkor_controller_options(${family})
    endif()

    set(VELKOR_PROFILE_FAMILY_${profile} ${family} PARENT_SCOPE)
    set(VELKOR_PROFILE_FAMILY_ID_${profile} ${family_id} PARENT_SCOPE)
    set(VELKOR_PROFILE_HAS_ROBOT_PARAMS_${profile} ${has_params} PARENT_SCOPE)
  endforeach()
  set_property(GLOBAL PROPERTY VELKOR_FAMILIES "${families}")
  set(VELKOR_FAMILIES "${families}" PARENT_SCOPE)
endfunction()

# velkor_write_profile_table(<output> <reference-profile> <default-profile> <profile>...): the
# table of built profiles that the host layer compiles in (name, family number, folder of the
# modules, the release fields and the family settings the tests read, so that the host layer and
# the tests read each profile's own settings instead of deriving them from its family), with the
# name of the reference build (built or not) and of the profile that starts by default.
# An enumerated setting is written as the host layer's constant of the same name:
# VELKOR_<SETTING> = <VALUE> becomes NXH_<SETTING>_<VALUE> (sim/include/nxh.h), so a value that
# the host layer does not know fails the build of the table.
# Written only when its text changes, so a reconfigure does not rebuild the host layer.
function(velkor_write_profile_table output reference_profile default_profile)
  # The release fields, then the family settings, in the order of nxh_profile_seed's fields
  # (sim/src/nxh_profiles_gen.h).
  set(settings VELKOR_VERSION_TEXT VELKOR_REPORT_VERSION VELKOR_STATE_PERIOD_MS VELKOR_START_INIT_ROS_JOB
      VELKOR_PARAM_SOURCE VELKOR_PARAM_NUMBERING VELKOR_PRM_DRIVE_PREFIX VELKOR_SETUP_VALIDATION
      VELKOR_ZORV_DECISION VELKOR_USE_PFL VELKOR_NUM_STATUS_INPUTS VELKOR_START_DELAY_MS
      VELKOR_EXIT_VIA_C_EXIT VELKOR_SKILL_GATE VELKOR_OWN_SNPRINTF VELKOR_UDP_DEBUG VELKOR_MAX_GROUPS
      VELKOR_GROUP_ID_MAP VELKOR_GROUP_ID_SCAN_LAST VELKOR_VELOCITY_SOURCE VELKOR_SERVO_SPEED_MAX_GROUP
      VELKOR_GOV_SCALING VELKOR_INC_MOVE_CALL VELKOR_MOVE_RESULT_TABLE VELKOR_QUEUE_LOCK_TIMEOUT_TICKS
      VELKOR_SET_TOOL_NO)
  set(rows "")
  set(count 0)
  foreach(profile IN LISTS ARGN)
    get_property(family_id GLOBAL PROPERTY VELKOR_PROFILE_FAMILY_ID_${profile})
    set(dir "${CMAKE_BINARY_DIR}/modules/${profile}")
    string(REPLACE "\\" "\\\\" dir "${dir}")
    string(REPLACE "\"" "\\\"" dir "${dir}")
    set(fields "")
    foreach(setting IN LISTS settings)
      velkor_profile_setting(value ${profile} ${setting})
      _velkor_setting_to_define(${profile} ${setting} "${value}" text)
      get_property(kind GLOBAL PROPERTY VELKOR_SETTING_KIND_${setting})
      if(kind STREQUAL "ENUM")
        string(REGEX REPLACE "^VELKOR_" "NXH_" text "${text}")
      endif()
      string(APPEND fields ", ${text}")
    endforeach()
    string(APPEND rows "    {\"${profile}\", ${family_id}, \"${dir}\"${fields}},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  set(text "// Generated by CMake from VELKOR_PROFILES; do not edit.\n")
  string(APPEND text "#include \"nxh_profiles_gen.h\"\n")
  string(APPEND text "const nxh_profile_seed nxh_profile_seeds[] = {\n${rows}};\n")
  string(APPEND text "const int nxh_profile_seed_count = ${count};\n")
  string(APPEND text "const char *const nxh_reference_build_name = \"${reference_profile}\";\n")
  string(APPEND text "const char *const nxh_reference_profile_name = \"${default_profile}\";\n")
  file(WRITE ${output}.tmp "${text}")
  configure_file(${output}.tmp ${output} COPYONLY)
  file(REMOVE ${output}.tmp)
endfunction()
