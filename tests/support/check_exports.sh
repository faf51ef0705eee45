#!/usr/bin/env bash
# Checks that a robot_params module exports the whole parameter library: every GP_ and gp_
# function the module holds (none may be local), every function its headers declare, the gear
# and encoder cache and the setup-check flag.
# Usage: check_exports.sh MODULE NM PARAMS_HEADER_DIR
set -euo pipefail
module=$1
nm=$2
headers=$3

exported=$("$nm" -D --defined-only "$module" | awk '{print $NF}' | sort -u)
bad=0
need() {
    if ! grep -qx -- "$1" <<<"$exported"; then
        echo "not exported: $1"
        bad=1
    fi
}

# Every library function the module holds, as the full symbol table shows it (the compiler's own
# partial copies of a function, "name.part.0" and the like, are not functions of the library).
while read -r name; do
    need "$name"
done < <("$nm" --defined-only "$module" | awk '$2 ~ /^[tT]$/ {print $3}' | grep -E '^(GP_|gp_)' | grep -v '\.' | sort -u)

# Every function the library's headers declare (GP_fetchParams only where the module holds the
# file reader).
while read -r name; do
    if [ "$name" = GP_fetchParams ] && ! "$nm" --defined-only "$module" | grep -qw GP_fetchParams; then
        continue
    fi
    need "$name"
done < <(cat "$headers"/*.h | grep -oE '\b(GP_|gp_)[A-Za-z0-9_]*\s*\(' | tr -d '( ' | sort -u)

for name in ValidateKelbrinDriverSetupParameters GP_bGearDataReady GP_gearNumerator GP_gearDenominator \
    GP_encoderResolution gpSetupValidationHasBeenPerformed; do
    need "$name"
done
exit $bad
