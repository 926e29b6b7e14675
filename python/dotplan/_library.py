"""Finding libdotplan and declaring its C interface for ctypes.

The structures below mirror include/dotplan/dotplan.h field for field as
version 4.1 of the library has them (libdotplan.so.4). The sized ones
(settings and results) carry their size, so a newer library of the same
major version reads them as this package lays them out; an older library is
refused when the package loads.
"""

from __future__ import annotations

import ctypes
import os
from typing import List, Optional, Tuple

LIBRARY_FILE = "libdotplan.so"
SONAME = "libdotplan.so.4"
# The library version this package was written for (dotplan_version()).
VERSION_NEEDED = 40100
LIBRARY_VARIABLE = "DOTPLAN_LIBRARY"

# dotplan_status
OK = 0
ERR_INVALID_ARGUMENT = 1
ERR_OUT_OF_RANGE = 2
ERR_INPUT_OPEN = 3
ERR_INPUT_COMPRESSED = 4
ERR_INPUT_UNPRINTABLE = 5
ERR_IMAGE_TOO_LARGE = 6
ERR_OUT_OF_MEMORY = 7
ERR_OUTPUT_OPEN = 8
ERR_OUTPUT_WRITE = 9
ERR_HEADER_FIELD = 10
ERR_OUTPUT_RENAME = 11
ERR_INVALID_DOT_FILE = 12
ERR_BUFFER_TOO_SMALL = 13
ERR_OUTPUT_IS_INPUT = 14
ERR_CANCELLED = 15

MESSAGE_SIZE = 8192


ProgressFunction = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_longlong, ctypes.c_longlong)


class Settings(ctypes.Structure):
    """struct dotplan_settings"""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("resolution", ctypes.c_int),
        ("compression", ctypes.c_int),
        ("trim_header_given", ctypes.c_int),
        ("trim_header", ctypes.c_int),
        ("trim_footer_given", ctypes.c_int),
        ("trim_footer", ctypes.c_int),
        ("ink_percent_given", ctypes.c_int),
        ("ink_percent", ctypes.c_int),
        ("make_black_given", ctypes.c_int),
        ("make_black", ctypes.c_int),
        ("add_white_given", ctypes.c_int),
        ("add_white", ctypes.c_int),
        ("gamma_given", ctypes.c_int),
        ("gamma", ctypes.c_float),
        ("threads", ctypes.c_int),
        ("debug_report", ctypes.c_int),
        ("memory_limit", ctypes.c_ulonglong),
        ("progress", ProgressFunction),
        ("progress_context", ctypes.c_void_p),
        ("quality", ctypes.c_int),
    ]


class Result(ctypes.Structure):
    """struct dotplan_result"""

    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("status", ctypes.c_int),
        ("exit_status", ctypes.c_int),
        ("revision", ctypes.c_int),
        ("setting", ctypes.c_int),
        ("message", ctypes.c_char * MESSAGE_SIZE),
    ]

    def __init__(self) -> None:
        super().__init__()
        self.struct_size = ctypes.sizeof(Result)


class Range(ctypes.Structure):
    """struct dotplan_range"""

    _fields_ = [
        ("name", ctypes.c_char_p),
        ("option", ctypes.c_char),
        ("integer", ctypes.c_int),
        ("minimum", ctypes.c_double),
        ("maximum", ctypes.c_double),
        ("step", ctypes.c_double),
        ("default_value", ctypes.c_double),
    ]


class Image(ctypes.Structure):
    """struct dotplan_image"""

    _fields_ = [
        ("pixels", ctypes.c_void_p),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("stride", ctypes.c_size_t),
        ("bytes_per_pixel", ctypes.c_int),
        ("dots_across", ctypes.c_int),
    ]


WriteFunction = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class Output(ctypes.Structure):
    """struct dotplan_output"""

    _fields_ = [
        ("write", WriteFunction),
        ("context", ctypes.c_void_p),
        ("data", ctypes.c_void_p),
        ("size", ctypes.c_size_t),
    ]


class DotFileInfo(ctypes.Structure):
    """struct dotplan_dot_file_info"""

    _fields_ = [
        ("revision", ctypes.c_int),
        ("horizontal_dpi", ctypes.c_int),
        ("vertical_dpi", ctypes.c_int),
        ("total_size", ctypes.c_longlong),
        ("rows", ctypes.c_longlong),
        ("dots_per_row", ctypes.c_longlong),
        ("stream_size", ctypes.c_longlong * 3),
        ("compression", ctypes.c_char),
        ("dots_set", ctypes.c_longlong * 3),
        ("preview_width", ctypes.c_longlong),
    ]


class DotFault(ctypes.Structure):
    """struct dotplan_dot_fault"""

    _fields_ = [
        ("offset", ctypes.c_longlong),
        ("expected", ctypes.c_char * 512),
        ("found", ctypes.c_char * 512),
    ]


_P = ctypes.POINTER
_c_int = ctypes.c_int
# name: (result type, argument types)
_FUNCTIONS = {
    "dotplan_version": (_c_int, []),
    "dotplan_version_string": (ctypes.c_char_p, []),
    "dotplan_strerror": (ctypes.c_char_p, [_c_int]),
    "dotplan_exit_status": (_c_int, [_c_int]),
    "dotplan_settings_init": (None, [_P(Settings), ctypes.c_size_t]),
    "dotplan_settings_check": (_c_int, [_P(Settings), _P(_c_int)]),
    "dotplan_setting_range": (_c_int, [_c_int, _P(Range)]),
    "dotplan_convert_image": (_c_int, [_P(Settings), _P(Image), _P(Output), _P(Result)]),
    "dotplan_convert_tiff_to_output": (_c_int, [_P(Settings), ctypes.c_char_p, _P(Output), _P(Result)]),
    "dotplan_free": (None, [ctypes.c_void_p]),
    "dotplan_check_dot_file": (_c_int, [ctypes.c_void_p, ctypes.c_size_t, _P(DotFileInfo), _P(DotFault)]),
    "dotplan_render_preview": (
        _c_int,
        [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t],
    ),
}


def _version_text(version: int) -> str:
    return f"{version // 10000}.{version // 100 % 100}.{version % 100}"


def _declare(library: ctypes.CDLL, path: str) -> ctypes.CDLL:
    try:
        version_of = library.dotplan_version
    except AttributeError:
        raise ImportError(
            f"dotplan: {path} is a libdotplan older than {_version_text(VERSION_NEEDED)}, which this package "
            f"needs (point {LIBRARY_VARIABLE} at the libdotplan.so this package was built with)"
        ) from None
    version_of.restype = ctypes.c_int
    version_of.argtypes = []
    version = version_of()
    if version < VERSION_NEEDED or version // 10000 != VERSION_NEEDED // 10000:
        raise ImportError(
            f"dotplan: {path} is libdotplan {_version_text(version)}; this package needs version "
            f"{_version_text(VERSION_NEEDED)} or a newer {VERSION_NEEDED // 10000}.x "
            f"(point {LIBRARY_VARIABLE} at the libdotplan.so this package was built with)"
        )
    for name, (restype, argtypes) in _FUNCTIONS.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise ImportError(
                f"dotplan: {path} has no function {name}; it is not a libdotplan of ABI version 4 "
                f"(point {LIBRARY_VARIABLE} at the libdotplan.so this package was built with)"
            ) from None
        function.restype = restype
        function.argtypes = argtypes
    return library


def _how_to_point() -> str:
    return (
        "Build the library (cmake -S . -B build && cmake --build build makes build/src/libdotplan.so) and "
        f"set {LIBRARY_VARIABLE}=/path/to/libdotplan.so, or install it (cmake --install build; run ldconfig "
        "for a system prefix, or add its lib folder to LD_LIBRARY_PATH)."
    )


def load() -> Tuple[ctypes.CDLL, str]:
    """Loads libdotplan: next to this package, then the file named by
    DOTPLAN_LIBRARY (or libdotplan.so in the folder it names), then through
    the system's loader. Raises ImportError when none can be loaded."""
    here = os.path.dirname(os.path.abspath(__file__))
    for name in (LIBRARY_FILE, SONAME):
        beside = os.path.join(here, name)
        if os.path.lexists(beside):
            try:
                return _declare(ctypes.CDLL(beside), beside), beside
            except OSError as error:
                raise ImportError(f"dotplan: the library next to the package, {beside}, cannot be loaded: {error}") from None

    named = os.environ.get(LIBRARY_VARIABLE, "")
    if named:
        path = os.path.join(named, LIBRARY_FILE) if os.path.isdir(named) else named
        try:
            return _declare(ctypes.CDLL(path), path), path
        except OSError as error:
            # The caller asked for this library: loading another one
            # instead would hide the mistake.
            raise ImportError(
                f"dotplan: {LIBRARY_VARIABLE}={named} cannot be loaded: {error}. " + _how_to_point()
            ) from None

    failures: List[str] = []
    for name in (SONAME, LIBRARY_FILE):
        try:
            return _declare(ctypes.CDLL(name), name), name
        except OSError as error:
            failures.append(str(error))
    raise ImportError(
        f"dotplan cannot find its shared library {LIBRARY_FILE}: there is none next to the package ({here}), "
        f"{LIBRARY_VARIABLE} is not set, and the system's loader found none ({failures[0]}). " + _how_to_point()
    )


library, path = load()


def setting_ranges() -> dict:
    """The library's range table: each setting's name to its Range."""
    ranges = {}
    setting = 1
    while True:
        entry = Range()
        if library.dotplan_setting_range(setting, ctypes.byref(entry)) != OK:
            return ranges
        ranges[entry.name.decode("ascii")] = (setting, entry)
        setting += 1


def status_text(status: int) -> str:
    """The library's short English text for a status code."""
    text: Optional[bytes] = library.dotplan_strerror(status)
    return text.decode("utf-8", "replace") if text else f"status {status}"
