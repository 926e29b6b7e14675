#!/usr/bin/env bash
# Compares the ABI that libdotplan.so exports (its functions and the layout
# of every type the public header declares, read from a build with debug
# information) with the dump kept in abi/libdotplan.abi. An incompatible
# change fails; so does a compatible one (a function or a member added),
# until the dump is renewed on purpose, together with the version:
#
#   bash scripts/check-abi.sh            compare
#   bash scripts/check-abi.sh --renew    write the dump anew
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${ABI_PACKAGES[@]}"

build=${DOTPLAN_ABI_BUILD:-build-abi}
dump=abi/libdotplan.abi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOTPLAN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target dotplan_shared >/dev/null
library=$(readlink -f "$build/src/libdotplan.so")
headers=(--headers-dir include/dotplan --headers-dir "$build/include/dotplan")

if [ "${1:-}" = --renew ]; then
    abidw "${headers[@]}" --no-corpus-path --no-comp-dir-path --no-show-locs --exported-interfaces-only --drop-private-types "$library" >"$dump"
    echo "wrote $dump from $(basename "$library")"
    exit 0
fi

new=$(mktemp)
trap 'rm -f "$new"' EXIT
abidw "${headers[@]}" --no-corpus-path --no-comp-dir-path --no-show-locs --exported-interfaces-only --drop-private-types "$library" >"$new"
set +e
abidiff "$dump" "$new"
status=$?
set -e
# abidiff's status is a set of bits: 1 an error, 2 a usage error, 4 a change
# of the ABI, 8 an incompatible one.
if [ $((status & 3)) -ne 0 ]; then
    echo "abidiff could not compare the ABI (status $status)"
    exit 1
fi
if [ $((status & 8)) -ne 0 ]; then
    echo "libdotplan's ABI changed incompatibly (a function went): a new major version (soname) is needed," \
        "and the dump renewed (bash scripts/check-abi.sh --renew)"
    exit 1
fi
if [ $((status & 4)) -ne 0 ]; then
    echo "libdotplan's ABI changed (above). Functions added, or members appended to a sized struct: raise the" \
        "minor version. Anything else the header's rules name: raise the major version (the soname). Then renew" \
        "the dump (bash scripts/check-abi.sh --renew)."
    exit 1
fi
echo "libdotplan's ABI is the one in $dump"
