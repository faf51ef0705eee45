#!/usr/bin/env bash
# Checks that a module built for the host's schedule explorer (velkor_add_sched_module) calls the
# host at every access to a shared word, so that the explorer can switch tasks there:
# - the module imports nxh_sched_point, and the plain module built from the same sources does not
#   (a controller offers no such call);
# - in the module's code, no function makes more atomic accesses than calls of nxh_sched_point.
#   The module is built with its atomic builtins as calls (__atomic_load_4, __atomic_store_4,
#   __atomic_compare_exchange_4, ...), so every atomic access, whether it went through the
#   macros of Controller.h or not, shows in the disassembly as a call by its name, on every CPU
#   the project builds for (x86-64, i686 and 32-bit PowerPC, sanitizers or not). Each macro
#   calls nxh_sched_point right before its access, so each function holds at least as many point
#   calls as atomic calls; a function with fewer has an access the explorer never preempts at.
#   The legacy __sync builtins stay instructions whatever the build says and would escape this
#   count: the driver uses none.
# NM and OBJDUMP are the nm and objdump of the toolchain the module was built with.
# Usage: check_sched_points.sh MODULE NM OBJDUMP [PLAIN_MODULE]
set -euo pipefail
module=$1
nm=$2
objdump=$3
plain=${4:-}

bad=0
if ! "$nm" -D --undefined-only "$module" | awk '{print $NF}' | grep -qx nxh_sched_point; then
    echo "the module does not import nxh_sched_point: it was built without VELKOR_SCHED_POINTS"
    bad=1
fi
if [ -n "$plain" ] && "$nm" -D --undefined-only "$plain" | awk '{print $NF}' | grep -qx nxh_sched_point; then
    echo "the plain module imports nxh_sched_point"
    bad=1
fi

# Per function of the code section: its atomic calls and its point calls. A call names its target
# as <name@plt> (x86) or <...plt_pic32.name> (PowerPC), versioned or not.
report=$("$objdump" -d --no-show-raw-insn -j .text "$module" | awk '
    /^[0-9a-f]+ <.*>:$/ {
        fn = $2
        gsub(/[<>:]/, "", fn)
        next
    }
    /[<.]__atomic_[a-z_]+(_[0-9]+)?[@>]/ { atomic[fn]++; total++ }
    /[<.]nxh_sched_point[@>]/ { point[fn]++ }
    END {
        n = 0
        for (f in atomic) {
            n++
            if (atomic[f] > point[f] + 0) {
                printf "atomic access without a preemption point in %s: %d atomic calls, %d point calls\n",
                       f, atomic[f], point[f] + 0
            }
        }
        printf "total %d %d\n", total + 0, n
    }')
total=$(sed -n 's/^total \([0-9]*\) \([0-9]*\)$/\1/p' <<<"$report")
functions=$(sed -n 's/^total \([0-9]*\) \([0-9]*\)$/\2/p' <<<"$report")
if grep -v '^total ' <<<"$report"; then
    bad=1
fi
if [ "$total" -eq 0 ]; then
    echo "no atomic call in the module: its atomic builtins were compiled inline, nothing to count"
    bad=1
fi
if [ $bad -eq 0 ]; then
    echo "$total atomic accesses in $functions functions, each after a call of nxh_sched_point"
fi
exit $bad
