#!/usr/bin/env bash
# Installs the build into a scratch prefix, then the Python package into
# that prefix's Python path as -DDOTPLAN_PYTHON=ON does, and converts the
# sample label with the installed package alone (no DOTPLAN_LIBRARY, no
# LD_LIBRARY_PATH: the library is found through the link beside the
# package): the bytes of the installed dotplan.
#   check_install.sh CMAKE BUILD_DIR PYTHON SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 python=$3 source=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
"$cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/install_python_package.cmake" >/dev/null
init=$(find "$prefix" -path '*/dotplan/__init__.py' -print -quit)
[ -n "$init" ] || { echo "the package was not installed under $prefix"; exit 1; }
site=$(dirname "$(dirname "$init")")
[ -f "$site/dotplan/py.typed" ] || { echo "py.typed is missing"; exit 1; }
[ -L "$site/dotplan/libdotplan.so" ] || { echo "no link to the library beside the package"; exit 1; }
"$prefix/bin/dotplan" -I "$source/examples/label.tif" -O "$prefix/label.cmy" -D 600 -C 2 >/dev/null
# DOTPLAN_PYTHON_PRELOAD: the sanitizer runtime a sanitizer build's library needs.
env -u DOTPLAN_LIBRARY -u LD_LIBRARY_PATH LD_PRELOAD="${DOTPLAN_PYTHON_PRELOAD:-}" PYTHONPATH="$site" "$python" - "$prefix" "$source/examples/label.tif" <<'PY'
import os, sys
import dotplan, dotplan._library as library
prefix, label = sys.argv[1], sys.argv[2]
assert library.path == os.path.join(os.path.dirname(dotplan.__file__), "libdotplan.so"), library.path
assert os.path.realpath(library.path).startswith(os.path.realpath(prefix) + os.sep), os.path.realpath(library.path)
with open(os.path.join(prefix, "label.cmy"), "rb") as f:
    assert dotplan.convert_file(label, dpi=600, compression=2) == f.read()
PY
echo "installed Python package: found its library and gave dotplan's bytes"
