# Installs the Python package dotplan into the Python path of the install
# prefix, with a relative link dotplan/libdotplan.so to the installed shared
# library, where the package looks first. Run at install time (cmake
# --install with -DDOTPLAN_PYTHON=ON), or on its own:
#
#   cmake -DCMAKE_INSTALL_PREFIX=PREFIX -DDOTPLAN_PYTHON3=python3 \
#         -DDOTPLAN_PACKAGE_SOURCE=python/dotplan -DDOTPLAN_LIBRARY_DIR=lib \
#         -DDOTPLAN_SONAME=libdotplan.so.3 -P cmake/install_python.cmake
#
# The folder is the one under the prefix that this Python searches (on
# Debian /usr/lib/python3/dist-packages for /usr,
# /usr/local/lib/python3.X/dist-packages for /usr/local, the user's
# site-packages for ~/.local), else PREFIX/lib/python3.X/site-packages.
# DOTPLAN_PYTHON_DIR (relative to the prefix, or absolute) chooses another.
foreach(variable CMAKE_INSTALL_PREFIX DOTPLAN_PYTHON3 DOTPLAN_PACKAGE_SOURCE DOTPLAN_LIBRARY_DIR DOTPLAN_SONAME)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "install_python.cmake: ${variable} is not set")
  endif()
endforeach()

set(prefix "${CMAKE_INSTALL_PREFIX}")
if(DOTPLAN_PYTHON_DIR)
  if(IS_ABSOLUTE "${DOTPLAN_PYTHON_DIR}")
    set(site "${DOTPLAN_PYTHON_DIR}")
  else()
    set(site "${prefix}/${DOTPLAN_PYTHON_DIR}")
  endif()
else()
  set(find_site [=[
import os, site, sys
prefix = os.path.realpath(sys.argv[1])
version = "python%d.%d" % sys.version_info[:2]
searched = list(sys.path)
try:
    searched.append(site.getusersitepackages())
except AttributeError:
    pass
# Folders in the prefix's own lib/ (for /usr not those of /usr/local), one
# that every Python 3 searches (Debian's /usr/lib/python3) before one of
# this version.
found = sorted({os.path.relpath(os.path.realpath(p), prefix) for p in searched
                if os.path.basename(p) in ("site-packages", "dist-packages")
                and os.path.realpath(p).startswith(prefix + os.sep)})
found = [p for p in found if p.split(os.sep)[0] in ("lib", "lib64")]
found.sort(key=lambda p: version in p)
relative = found[0] if found else os.path.join("lib", version, "site-packages")
sys.stdout.write(relative)
]=])
  execute_process(COMMAND "${DOTPLAN_PYTHON3}" -c "${find_site}" "${prefix}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE relative ERROR_VARIABLE problem)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${DOTPLAN_PYTHON3} could not name the Python folder of ${prefix}: ${problem}")
  endif()
  set(site "${prefix}/${relative}")
endif()

set(package "${site}/dotplan")
message(STATUS "Installing the Python package dotplan into ${site}")
# file(INSTALL) puts DESTDIR in front by itself.
file(INSTALL "${DOTPLAN_PACKAGE_SOURCE}/__init__.py" "${DOTPLAN_PACKAGE_SOURCE}/_library.py"
             "${DOTPLAN_PACKAGE_SOURCE}/py.typed" DESTINATION "${package}")

if(IS_ABSOLUTE "${DOTPLAN_LIBRARY_DIR}")
  set(library "${DOTPLAN_LIBRARY_DIR}/${DOTPLAN_SONAME}")
else()
  set(library "${prefix}/${DOTPLAN_LIBRARY_DIR}/${DOTPLAN_SONAME}")
endif()
file(RELATIVE_PATH target "${package}" "${library}")
set(link "$ENV{DESTDIR}${package}/libdotplan.so")
message(STATUS "Installing: ${link} -> ${target}")
file(REMOVE "${link}")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")

# The user's site-packages is searched once it exists.
set(is_searched [=[
import site, sys
user = site.ENABLE_USER_SITE and sys.argv[1] == site.getusersitepackages()
sys.exit(0 if sys.argv[1] in sys.path or user else 1)
]=])
execute_process(COMMAND "${DOTPLAN_PYTHON3}" -c "${is_searched}" "${site}" RESULT_VARIABLE searched)
if(NOT searched EQUAL 0)
  message(STATUS "${site} is not on the Python path of ${DOTPLAN_PYTHON3}: add it to PYTHONPATH")
endif()
