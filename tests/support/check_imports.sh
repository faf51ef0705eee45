#!/usr/bin/env bash
# Checks that a driver module imports only what the controller offers: the SDK's nx calls and
# root exit, the parameter tables, the C library (directly, or through the port header's
# redirects) and the toolchain's weak hooks. A driver module must also export its entry
# nxUsrRoot; a library module (kind "library") has none.
# NM and LIBC are the nm and the libc.so.6 of the toolchain the module was built with.
# Usage: check_imports.sh MODULE NM LIBC SDK_HEADER [driver|library]
set -euo pipefail
module=$1
nm=$2
libc=$3
sdk_header=$4
kind=${5:-driver}

# SDK names: every nx call and table the SDK header declares.
sdk_names=$(grep -oE '\b(nx[A-Z][A-Za-z0-9_]*|_nxExitUsrRoot)\s*\(' "$sdk_header" | tr -d '( ' | sort -u)
tables="s1ds s2cs irs fds s3ds"
# Redirects of C-library calls (printf, puts, setsockopt, exit) to the controller console.
redirects="nxh_printf nxh_puts nxh_setsockopt nxh_exit"
libc_names=$("$nm" -D --defined-only "$libc" | awk '{print $NF}' | sed 's/@.*//' | sort -u)

bad=0
while read -r type name; do
    name=${name%%@*}
    [ "$type" = "w" ] && continue # weak toolchain hooks (__cxa_finalize, __gmon_start__, ...)
    if grep -qx -- "$name" <<<"$sdk_names"; then continue; fi
    case " $tables $redirects " in *" $name "*) continue ;; esac
    if grep -qx -- "$name" <<<"$libc_names"; then continue; fi
    echo "unexpected import: $name ($type)"
    bad=1
done < <("$nm" -D --undefined-only "$module" | awk '{print $(NF-1), $NF}')
# nxUsrRoot must be the driver module's own export.
if [ "$kind" = driver ] && ! "$nm" -D --defined-only "$module" | grep -qw nxUsrRoot; then
    echo "the module does not export nxUsrRoot"
    bad=1
fi
exit $bad
