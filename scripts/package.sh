#!/usr/bin/env bash
# Builds the Debian packages (debian/, debhelper) from a clean copy of the
# source tree and puts them in build-deb/: dotplan, libdotplanN,
# libdotplan-dev, printer-driver-dotplan and python3-dotplan, with the
# source package beside them. The test suites are not run (nocheck): CI
# runs them from scripts/test.sh. lintian then checks everything built; an
# error fails the script.
#
#   bash scripts/package.sh
#   sudo apt-get install ./build-deb/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages "${PACKAGE_PACKAGES[@]}"

version=$(sed -n 's/^project(dotplan VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$packaged" ]; then
    echo "debian/changelog is at $packaged and CMakeLists.txt at $version: add a changelog entry (dch -v $version)"
    exit 1
fi

out=build-deb
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
source=$scratch/dotplan-$version
mkdir "$source"
# The tree's own files: those git tracks and new ones it does not ignore,
# so no build folder and nothing left over from an earlier run goes in.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$source"
else
    tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$source"
fi

# Debian's own tools and Python (/usr/bin/python3), never one found first on
# the PATH of the user (a pyenv or a virtual environment).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
echo "Building the packages of dotplan $version (log: $out/build.log)"
rm -rf "$out"
mkdir -p "$out"
if ! (cd "$source" && DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$jobs" dpkg-buildpackage -us -uc) \
    >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log"
    echo "dpkg-buildpackage failed; the whole log is $out/build.log"
    exit 1
fi
mv "$scratch"/*.deb "$scratch"/*.dsc "$scratch"/*.tar.* "$scratch"/*.buildinfo "$scratch"/*.changes "$out"/

changes=$(ls "$out"/*.changes)
lintian --fail-on error --display-level ">=warning" --tag-display-limit 0 "$changes" | tee "$out/lintian.txt" || {
    echo "lintian found errors (above)"
    exit 1
}
# The library's package must be named after its soname.
if grep -q "package-name-doesnt-match-sonames" "$out/lintian.txt"; then
    echo "the library package's name does not match the library's soname: rename it in debian/control"
    exit 1
fi
ls -1 "$out"/*.deb
echo "lintian: no errors ($(grep -c '^W: ' "$out/lintian.txt" || true) warnings, in $out/lintian.txt)"
