#!/usr/bin/env bash
# Checks that a module imports only what its controller family offers, name by name:
# - the SDK calls the family's SDK declares (nx_sdk.h read with that family's NX_SDK_FAMILY), the
#   root exit, and the family's parameter tables;
# - the calls the family's C library offers (lists below), directly or through the port header's
#   redirects to the host (nxh_printf, nxh_puts, nxh_exit; nxh_setsockopt stands for the SDK's
#   setsockopt);
# - the toolchain's own hooks (toolchain_hooks below) as weak references, which a loader may
#   leave unresolved.
# Every other import is judged by its name, weak or not, and anything else fails: a host
# C-library name such as __vsnprintf_chk, or a weak reference to a host call (a loader may leave
# it unresolved, but the module still looks for it). A driver module must also export its entry
# nxUsrRoot; a library module (kind "library") has none.
# NM and CC are the nm and the C compiler of the toolchain the module was built with.
# Usage: check_imports.sh MODULE NM CC SDK_HEADER FAMILY [driver|library]
set -euo pipefail
module=$1
nm=$2
cc=$3
sdk_header=$4
family=$5
kind=${6:-driver}

# What every family's C library offers the driver: formatted output, scanning and conversion, and
# the string and memory functions.
libc_all="printf puts sprintf snprintf vsnprintf sscanf strtok_r strtol memcpy memmove memset memcmp strlen"
# What the file-based builds' parameter-file reader uses on top.
libc_file_reader="strcpy strcat strstr strchr strtok sscanf"
case $family in
current | compact | previous)
    libc=$libc_all
    tables="s1ds s2cs irs fds"
    ;;
powerpc)
    libc="$libc_all $libc_file_reader"
    tables="s1ds s2cs irs fds"
    ;;
older)
    # No bounded formatter (the module brings its own snprintf and vsnprintf), but vsprintf,
    # strncpy, strcmp, and exit, through which the module entry leaves.
    libc="${libc_all/ snprintf vsnprintf/} vsprintf strncpy strcmp exit $libc_file_reader"
    tables="s1ds s2cs irs fds s3ds"
    ;;
*)
    echo "unknown controller family '$family'" >&2
    exit 2
    ;;
esac

# The SDK as this family declares it.
family_macro=NX_FAMILY_$(tr '[:lower:]' '[:upper:]' <<<"$family")
sdk_names=$("$cc" -E -P -x c -DNX_SDK_FAMILY="$family_macro" "$sdk_header" |
    grep -oE '\b(nx[A-Z][A-Za-z0-9_]*|_nxExitUsrRoot)\s*\(' | tr -d '( ' | sort -u)
if [ -z "$sdk_names" ]; then
    echo "no SDK call found in $sdk_header for $family_macro" >&2
    exit 2
fi

# The weak references the compiler's start and end code of every shared object makes.
toolchain_hooks="__cxa_finalize __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable"

allowed() {
    local name=$1 type=$2
    if [ "$type" = "w" ]; then
        case " $toolchain_hooks " in *" $name "*) return 0 ;; esac
    fi
    case " $libc $tables " in *" $name "*) return 0 ;; esac
    case $name in
    nxh_setsockopt) return 0 ;;
    nxh_*) case " $libc " in *" ${name#nxh_} "*) return 0 ;; esac ;;
    esac
    grep -qx -- "$name" <<<"$sdk_names"
}

bad=0
while read -r type name; do
    name=${name%%@*}
    if ! allowed "$name" "$type"; then
        echo "unexpected import for the $family family: $name ($type)"
        bad=1
    fi
done < <("$nm" -D --undefined-only "$module" | awk '{print $(NF-1), $NF}')
# nxUsrRoot must be the driver module's own export.
if [ "$kind" = driver ] && ! "$nm" -D --defined-only "$module" | grep -qw nxUsrRoot; then
    echo "the module does not export nxUsrRoot"
    bad=1
fi
exit $bad
