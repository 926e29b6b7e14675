# Sourced by the other scripts: installs the Debian packages named in
# $@ when any of them is missing (needs root, as on the build machines).
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing missing packages: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
    fi
}

# libcups2-dev builds the print driver. Its tests run the print system's
# own programs: cupsd (cups-daemon), lpadmin, lp, lpstat and cupstestppd
# (cups-client), cupsfilter (cups), the rasterizing filters (cups-filters)
# and Ghostscript, which also makes the tests' PDF and PNG inputs.
# libpappl-dev and libpam0g-dev build the printer application; its tests
# run ipptool and its conformance suites (cups-ipp-utils).
# ImageMagick and poppler-utils run the commands dotplan suggests for images
# it cannot print; bash-completion loads the completion of the programs.
BUILD_PACKAGES=(g++ cmake make pkg-config libpng-dev libcups2-dev libpappl-dev libpam0g-dev)
TEST_PACKAGES=(g++ cmake make pkg-config libgtest-dev libtiff-dev libtiff-tools libpng-dev valgrind groff-base
               python3 python3-pytest python3-pil python3-numpy python3-setuptools python3-wheel python3-pip
               libcups2-dev cups cups-daemon cups-client cups-filters ghostscript libpappl-dev libpam0g-dev cups-ipp-utils
               imagemagick poppler-utils bash-completion)
# The Debian packages are built with debhelper (dh, with CMake and pybuild
# for the Python package) and checked with lintian.
PACKAGE_PACKAGES=(g++ cmake make pkg-config libpng-dev libcups2-dev libpappl-dev libpam0g-dev debhelper devscripts lintian dpkg-dev dh-python
                  pybuild-plugin-pyproject python3-all python3-setuptools)
FUZZ_PACKAGES=(clang libclang-rt-14-dev cmake make pkg-config libpng-dev libcups2-dev)
ABI_PACKAGES=(g++ cmake make pkg-config libpng-dev libcups2-dev abigail-tools)
