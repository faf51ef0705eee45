#!/bin/sh
# check_overview.sh [--road] PAGE ROOT [DIR...] - an overview page names only what exists.
#
# Every file and name that the page PAGE quotes in backticks must exist: a quoted path (relative
# to the page's folder or to ROOT, the source tree) must name a file or folder, and a quoted C
# name must appear as a word in the sources (.cpp, .h) under the folders DIR... of ROOT (default:
# controller and sdk/include, the driver and the SDK it compiles against). Quoted texts that are
# neither (message values, settings, console texts) are not checked.
#
# With --road, the page is the driver's: its section "The road of a trajectory point" must have
# numbered steps, and every function a step names (a function the driver defines or the SDK
# declares) must really be used by the driver: called, or passed as a task entry, somewhere in
# ROOT/controller outside comments and outside its own definition and declarations. A function
# that only tests call is not on the road.
#
# Exits 1 and names what is missing.
road=0
if [ "$1" = "--road" ]; then
    road=1
    shift
fi
page=$1
root=$2
shift 2
[ $# -gt 0 ] || set -- controller sdk/include
[ -f "$page" ] || { echo "no such page: $page"; exit 1; }
dir=$(dirname "$page")
missing=0

namedirs=""
for d in "$@"; do
    namedirs="$namedirs $root/$d"
done

for token in $(grep -o '`[^`]*`' "$page" | tr -d '`' | sort -u); do
    case "$token" in
    */* | *.cpp | *.h | *.cmake | *.sh | *.md)
        # A placeholder such as <profile> stands for any file of that folder.
        pattern=$(printf '%s' "$token" | sed 's/<[^>]*>/*/g')
        found=0
        for base in "$dir" "$root"; do
            for f in $base/$pattern; do
                [ -e "$f" ] && found=1
            done
        done
        [ $found -eq 1 ] || { echo "no such file: $token"; missing=1; }
        ;;
    [A-Za-z_]*[A-Za-z0-9_])
        if printf '%s' "$token" | grep -q '^[A-Za-z_][A-Za-z0-9_]*$'; then
            # shellcheck disable=SC2086 # the folders are separate words
            if ! grep -rqw --include="*.cpp" --include="*.h" -- "$token" $namedirs; then
                echo "no such name: $token"
                missing=1
            fi
        fi
        ;;
    esac
done

[ $road -eq 1 ] || exit $missing

# ---- the road of a trajectory point ---------------------------------------------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Source text without comments and with string and character literals emptied, line for line,
# so that a name counts only where the code uses it. Definitions and declarations start in the
# first column; every use in a function body is indented.
strip_comments() {
    awk '
    {
        # A text or character literal ends on its line; a block comment may go on.
        out = ""; i = 1; n = length($0); quote = ""
        while (i <= n) {
            c = substr($0, i, 1); d = substr($0, i, 2)
            if (inblock) {
                if (d == "*/") { inblock = 0; i += 2 } else i++
                continue
            }
            if (quote != "") {
                if (c == "\\") { i += 2; continue }
                if (c == quote) { out = out c; quote = "" }
                i++
                continue
            }
            if (d == "/*") { inblock = 1; out = out " "; i += 2; continue }
            if (d == "//") break
            if (c == "\"" || c == "'\''") quote = c
            out = out c; i++
        }
        print out
    }' "$@"
}

find "$root/controller" -name '*.cpp' -o -name '*.h' | sort | while read -r f; do
    strip_comments "$f"
done >"$work/driver"
strip_comments "$root/sdk/include/nx_sdk.h" >"$work/sdk"

# The backticked texts of each numbered step of the section, one "step text" line each.
awk '
    /^## / { inroad = ($0 == "## The road of a trajectory point"); next }
    !inroad { next }
    /^[0-9]+\. / { step = $1; sub(/\.$/, "", step) }
    /^$/ { step = "" }
    step != "" {
        line = $0
        while (match(line, /`[^`]*`/)) {
            print step, substr(line, RSTART + 1, RLENGTH - 2)
            line = substr(line, RSTART + RLENGTH)
        }
    }
' "$page" >"$work/steps"

if ! grep -q '^## The road of a trajectory point$' "$page"; then
    echo "no section: The road of a trajectory point"
    exit 1
fi
if ! awk '/^## /{r=($0=="## The road of a trajectory point")} r&&/^[0-9]+\. /{f=1} END{exit !f}' "$page"; then
    echo "no numbered steps under: The road of a trajectory point"
    exit 1
fi

while read -r step name; do
    printf '%s' "$name" | grep -q '^[A-Za-z_][A-Za-z0-9_]*$' || continue
    # A function: defined by the driver or declared by the SDK (its name before "(" on a line
    # that starts in the first column).
    defined="^([^ 	].*[^A-Za-z0-9_])?$name[ 	]*\\("
    grep -Eq "$defined" "$work/driver" "$work/sdk" || continue
    if ! grep -Eq "^[ 	].*[^A-Za-z0-9_]$name([^A-Za-z0-9_]|\$)" "$work/driver"; then
        echo "not called by the driver (step $step): $name"
        missing=1
    fi
done <"$work/steps"
exit $missing
