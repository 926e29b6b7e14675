#!/usr/bin/env bash
# The version is the project's (project() in CMakeLists.txt): the files that
# must carry it as text say the same.
#
#   check_versions.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
root=$1
version=$2
status=0
expect() {  # file, what it says
    if ! grep -qF -- "$2" "$root/$1"; then
        echo "$1 does not say $2 (the project's version is $version)"
        status=1
    fi
}
expect man/dotplan.1 "\"dotplan $version\""
expect man/dotview.1 "\"dotplan $version\""
expect man/rastertodotplan.8 "\"dotplan $version\""
expect man/dotplan-printer.8 "\"dotplan $version\""
expect cups/dotplan.ppd "*FileVersion: \"$version\""
expect python/pyproject.toml "version = \"$version.0\""
# The Debian packages' version: the newest entry of debian/changelog.
head -n 1 "$root/debian/changelog" | grep -qF "dotplan ($version)" ||
    { echo "debian/changelog's newest entry is not dotplan ($version)"; status=1; }
exit $status
