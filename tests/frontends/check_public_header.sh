#!/usr/bin/env bash
# The front-ends reach the library through its public header alone: no
# source file outside src/ and tests/ includes one of the library's own
# headers (a quoted include is the public header or a file beside the
# includer), and every library function the Python package declares is in
# the public header.
#
#   check_public_header.sh SOURCE_DIR
set -euo pipefail
root=$1
status=0
shopt -s nullglob
for dir in "$root"/*/; do
    case "$(basename "$dir")" in
        src | tests | include | bench | fuzz | cmake | debian | man | scripts | python) continue ;;
    esac
    while IFS= read -r -d '' file; do
        while IFS= read -r line; do
            header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
            case "$line" in
                *'"'*)
                    [ "$header" = dotplan/dotplan.h ] && continue
                    [ -e "$(dirname "$file")/$header" ] && continue ;;
                *)
                    case "$header" in app/* | dotfile/* | halftone/* | tiff/*) ;; *) continue ;; esac ;;
            esac
            echo "$file: includes $header, which is not the library's public header"
            status=1
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
    done < <(find "$dir" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0)
done
public="$root/include/dotplan/dotplan.h"
for name in $(grep -ohE '"dotplan_[a-z_]+"' "$root"/python/dotplan/*.py | tr -d '"' | sort -u); do
    if ! grep -qE "\\b$name\\(" "$public"; then
        echo "python/dotplan declares $name, which the public header does not have"
        status=1
    fi
done
exit $status
