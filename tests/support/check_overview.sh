#!/bin/sh
# check_overview.sh PAGE ROOT - every file and name that the overview page PAGE quotes in
# backticks must exist: a quoted path (relative to the page's folder or to ROOT, the source
# tree) must name a file or folder, and a quoted C name must appear as a word in the driver's
# sources or the SDK header. Quoted texts that are neither (message values, settings, console
# texts) are not checked. Exits 1 and names what is missing.
page=$1
root=$2
dir=$(dirname "$page")
missing=0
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
            if ! grep -rqw --include="*.cpp" --include="*.h" -- "$token" "$root/controller" "$root/sim/include/nx_sdk.h"; then
                echo "no such name: $token"
                missing=1
            fi
        fi
        ;;
    esac
done
exit $missing
