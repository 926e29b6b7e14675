# Removes what the last cmake --install of this build put in place, as its
# install_manifest.txt lists it (with DESTDIR, if the install had one):
#
#   cmake --build BUILD --target uninstall
#
# Files and links are removed; of the folders, only the project's own ones
# (those named dotplan) when nothing else is left in them, so a shared
# folder such as PREFIX/bin or PREFIX/lib/cups/filter is never removed.
if(NOT EXISTS "${DOTPLAN_MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${DOTPLAN_MANIFEST} does not exist (run cmake --install first)")
endif()
file(STRINGS "${DOTPLAN_MANIFEST}" installed)
set(folders)
foreach(file IN LISTS installed)
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(FATAL_ERROR "Could not remove ${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()

# The project's folders, deepest first; Python's byte-code cache of the
# package's own files goes with them.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "dotplan" AND IS_DIRECTORY "${folder}")
    file(REMOVE_RECURSE "${folder}/__pycache__")
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(NOT left)
      message(STATUS "Removing ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
