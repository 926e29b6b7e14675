#!/usr/bin/env bash
# Builds dotplan with its tests and runs every test through CTest.
#
#   bash scripts/test.sh              normal build in build/
#   bash scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer
#                                     build in build-sanitize/: any finding fails its test
#   bash scripts/test.sh --thread-sanitize
#                                     ThreadSanitizer build in build-tsan/: any data race
#                                     fails its test
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${TEST_PACKAGES[@]}"

jobs=$(nproc)
build=build
config=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
    build=build-sanitize
    config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOTPLAN_SANITIZE=ON)
    # Stop at the first finding, with a stack trace; leaks are checked at
    # every process exit.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
elif [ "${1:-}" = "--thread-sanitize" ]; then
    build=build-tsan
    config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOTPLAN_THREAD_SANITIZE=ON)
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
fi
cmake -S . -B "$build" "${config[@]}" -DDOTPLAN_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
