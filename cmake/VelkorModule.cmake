# VelkorModule.cmake - how driver-side code is built.
#
# velkor_add_module(<target> PROFILE <profile> OUTPUT_NAME <name> SOURCES <src>...)
#   Builds a loadable module the way the controller loads one: a shared object without the
#   "lib" prefix at ${CMAKE_BINARY_DIR}/modules/<profile>/<name>.so, compiled with the profile's
#   settings and the controller options of its family (VelkorProfiles.cmake). It is linked
#   with -Bsymbolic-functions, so the module's own functions (the older build's own snprintf
#   among them) serve calls from inside the module even when the host or another module defines
#   the same name. Undefined symbols are allowed: the SDK calls and the parameter tables are
#   supplied by the host when it loads the module. The compiler's run-time helpers (the 32-bit
#   PowerPC's 64-bit integer to double conversion, say) are linked into the module
#   (-static-libgcc): a controller's loader offers only its SDK and its C library.
#
# velkor_add_sched_module(<target> PROFILE <profile> OUTPUT_NAME <name> SOURCES <src>...)
#   velkor_add_module for the host's schedule explorer (tests only). VELKOR_SCHED_POINTS makes
#   every access to a shared word through the macros of controller/Controller.h first call the
#   host (nxh_sched_point), which no controller offers, so such a module is never loaded by
#   velkor_sim. Its atomic builtins are compiled as calls (-fno-inline-atomics, served by the
#   toolchain's libatomic) rather than as instructions, so that a check of the built module can
#   count each atomic access and the host call before it (tests/support/check_sched_points.sh).
#
# velkor_add_family_objects(<target> FAMILY <family> SOURCES <src>...)
#   An object library compiled once for a whole family (family settings only, release settings
#   poisoned), to be linked into that family's modules with target_link_libraries or
#   $<TARGET_OBJECTS:...>.

include_guard(GLOBAL)

function(velkor_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PROFILE;OUTPUT_NAME" "SOURCES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velkor_add_module(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_PROFILE OR NOT ARG_OUTPUT_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "velkor_add_module(${target}): PROFILE, OUTPUT_NAME and SOURCES are required")
  endif()
  if(NOT TARGET velkor_settings_${ARG_PROFILE})
    message(FATAL_ERROR "velkor_add_module(${target}): profile '${ARG_PROFILE}' is not in VELKOR_PROFILES")
  endif()
  get_property(family GLOBAL PROPERTY VELKOR_PROFILE_FAMILY_${ARG_PROFILE})

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE
    velkor_settings_${ARG_PROFILE}
    velkor_controller_options_${family})
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions -Wl,--as-needed -static-libgcc)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules/${ARG_PROFILE}
    VELKOR_PROFILE ${ARG_PROFILE})
endfunction()

function(velkor_add_sched_module target)
  velkor_add_module(${target} ${ARGN})
  target_compile_definitions(${target} PRIVATE VELKOR_SCHED_POINTS)
  target_compile_options(${target} PRIVATE -fno-inline-atomics)
  target_link_libraries(${target} PRIVATE atomic)
endfunction()

function(velkor_add_family_objects target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FAMILY" "SOURCES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velkor_add_family_objects(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_FAMILY OR NOT ARG_SOURCES)
    message(FATAL_ERROR "velkor_add_family_objects(${target}): FAMILY and SOURCES are required")
  endif()
  if(NOT TARGET velkor_family_settings_${ARG_FAMILY})
    message(FATAL_ERROR "velkor_add_family_objects(${target}): no profile of family '${ARG_FAMILY}' is built")
  endif()
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE
    velkor_family_settings_${ARG_FAMILY}
    velkor_controller_options_${ARG_FAMILY})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
