#!/usr/bin/env bash
# Completes command lines of dotplan and dotview with their completion
# files, sourced alone, in a scratch folder of image, dot and other files.
#   check_completion.sh SOURCE_DIR
set -uo pipefail
source "$1/completions/dotplan"
source "$1/completions/dotview"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p art/sub
touch a.tif B.TIFF c.png d.cmy E.CMY f.txt art/g.tif 'h i.tif' j.png
status=0

# expect WANTED COMMAND WORD...: the last word is the one being completed;
# WANTED lists the completions in byte order, separated by "|".
expect() {
    local want=$1 got
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_$1"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|')
    if [ "$got" != "$want" ]; then
        echo "completing '$*': expected '$want', got '$got'"
        status=1
    fi
}

options='--help|--version|-B|-C|-D|-F|-G|-H|-I|-L|-O|-P|-Q|-W'
expect "$options" dotplan ''
expect "$options" dotplan -I a.tif -
expect '--help|--version' dotplan --
expect 'B.TIFF|a.tif|art|h i.tif' dotplan -I ''
expect 'art/g.tif|art/sub' dotplan -i art/
expect '-|E.CMY|art|d.cmy' dotplan -O ''
expect 'd.cmy' dotplan -I a.tif -o d
expect '300|600' dotplan -D ''
expect '600' dotplan -d 6
expect '1|2' dotplan -C ''
expect '1|2' dotplan -q ''
expect '10|100' dotplan -I a.tif -P 1
expect '2.2|2.6' dotplan -G 2
expect '' dotplan -L ''
expect 'E.CMY|art|d.cmy' dotview ''
expect '-o' dotview d.cmy -
expect 'art|c.png|j.png' dotview d.cmy -o ''
expect '' dotview -o x.png -
exit $status
