#!/usr/bin/env bash
# Checks that a module built for the host's schedule explorer (velkor_add_sched_module) calls the
# host at every access to a shared word, so that the explorer can switch tasks there:
# - the module imports nxh_sched_point, and the plain module built from the same sources does not
#   (a controller offers no such call);
# - in the code compiled into the module (its object files), no function makes more atomic
#   accesses than calls of nxh_sched_point. The module is built with its atomic builtins as calls
#   (__atomic_load_4, __atomic_store_4, __atomic_compare_exchange_4, ...), so every atomic access,
#   whether it went through the macros of Controller.h or not, is a call by name. Each macro calls
#   nxh_sched_point right before its access, so each function holds at least as many point calls
#   as atomic calls; a function with fewer has an access the explorer never preempts at.
# The calls are counted in the object files by their relocations, which name the called symbol
# on every CPU the project builds for (x86-64, i686, 32-bit PowerPC), sanitizers or not. In the
# linked module a 32-bit PowerPC call goes through a stub of its object's table, which the
# disassembler cannot always name, so the linked code cannot be counted there.
# The legacy __sync builtins stay instructions whatever the build says and would escape this
# count: the driver uses none.
# NM and OBJDUMP are the nm and objdump of the toolchain the module was built with; PLAIN_MODULE
# may be "-" (none). OBJECTS may be given as one ;-separated list.
# Usage: check_sched_points.sh NM OBJDUMP MODULE PLAIN_MODULE OBJECT...
set -euo pipefail
nm=$1
objdump=$2
module=$3
plain=$4
shift 4
objects=()
for arg in "$@"; do
    IFS=';' read -ra parts <<<"$arg"
    objects+=("${parts[@]}")
done

imports() { "$nm" -D --undefined-only "$1" | awk '{print $NF}' | sed 's/@.*//'; }

bad=0
if ! imports "$module" | grep -qx nxh_sched_point; then
    echo "the module does not import nxh_sched_point: it was built without VELKOR_SCHED_POINTS"
    bad=1
fi
if [ "$plain" != - ] && imports "$plain" | grep -qx nxh_sched_point; then
    echo "the plain module imports nxh_sched_point"
    bad=1
fi

# Per function: its atomic calls and its point calls, by the relocations of its calls.
report=$("$objdump" -dr --no-show-raw-insn "${objects[@]}" | awk '
    /^[0-9a-f]+ <.*>:$/ {
        fn = $2
        gsub(/[<>:]/, "", fn)
        next
    }
    /^[ \t]+[0-9a-f]+: R_[A-Z0-9_]+[ \t]/ {
        sym = $3
        sub(/[+-]0x[0-9a-f]+$/, "", sym)
        if (sym ~ /^__atomic_[a-z_]+(_[0-9]+)?$/) { atomic[fn]++; total++ }
        else if (sym == "nxh_sched_point") { point[fn]++ }
    }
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
    echo "no atomic call in the module's code: its atomic builtins were compiled inline, nothing to count"
    bad=1
fi
if [ $bad -eq 0 ]; then
    echo "$total atomic accesses in $functions functions, each after a call of nxh_sched_point"
fi
exit $bad
