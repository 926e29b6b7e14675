"""dotplan: label images into print-ready dot files for a three-ink (cyan,
magenta, yellow) inkjet label printer.

A thin layer over the shared library libdotplan through ctypes: the same
conversion, byte for byte, as the dotplan command, without temporary files
or subprocesses::

    from PIL import Image, ImageDraw
    import dotplan

    label = Image.new("RGB", (600, 300), "white")
    ImageDraw.Draw(label).rectangle((20, 20, 580, 280), outline="navy", width=8)
    data = dotplan.convert(label, dpi=600, compression=2, keep_top=10, keep_bottom=10)
    with open("label.cmy", "wb") as out:
        out.write(data)
    print(dotplan.check(data))

The library is looked for next to this package, then in the file (or the
folder) that the environment variable DOTPLAN_LIBRARY names, then through
the system's loader; without one, importing dotplan raises ImportError.

Every function may be called from several threads at once: the library
keeps no state between calls, and ctypes releases the GIL while it runs, so
threads convert labels in parallel. On the main thread, Ctrl-C stops a long
conversion: the library is told to stop and KeyboardInterrupt is raised.

The package needs libdotplan 4.0 or a newer 4.x; ``__version__`` is the
version of the library in use.
"""

from __future__ import annotations

import ctypes
import dataclasses
import operator
import os
import signal
import threading
from typing import TYPE_CHECKING, Any, Optional, Tuple, Union

from . import _library as _c

if TYPE_CHECKING:  # pragma: no cover
    import numpy
    from PIL import Image as _PILImage

__all__ = [
    "convert",
    "convert_file",
    "check",
    "preview",
    "DotFileInfo",
    "Error",
    "InputError",
    "OutputError",
    "OutOfMemoryError",
    "DotFileError",
]

_lib = _c.library

__version__: str = _lib.dotplan_version_string().decode("ascii")

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The longest input name the command line takes.
_MAX_INPUT_NAME = 1023


# ----------------------------------------------------------------------------
# Errors
# ----------------------------------------------------------------------------


class Error(Exception):
    """Base class of the errors dotplan raises.

    ``message`` is the text the dotplan command would print for the same
    input (lines ending in a newline); ``exit_status`` is the status it
    would end with (1: the input cannot be converted, -1: the dot file could
    not be written). ``str(error)`` is the message without its last newline.
    """

    def __init__(self, message: str, exit_status: int = 1) -> None:
        super().__init__(message.rstrip("\n"))
        self.message: str = message
        self.exit_status: int = exit_status


class InputError(Error):
    """The input cannot be converted: a file that cannot be opened, a
    compressed or unprintable TIFF, an image too wide or too tall for a dot
    file, or too large for this machine's memory."""


class OutputError(Error):
    """The dot file cannot be made: a number does not fit its header field
    (for example a plane stream over 999,999 bytes with ``compression=1``;
    ``compression=2`` has larger fields) or the output could not be
    written."""


class OutOfMemoryError(Error, MemoryError):
    """The library ran out of memory while converting."""


class DotFileError(Error):
    """The bytes are not a valid dot file.

    ``offset`` is the offset of the first byte that does not fit,
    ``expected`` what should be there and ``found`` what is there, as
    dotview reports them."""

    def __init__(self, offset: int, expected: str, found: str) -> None:
        super().__init__(
            f"not a valid dot file: fault at offset {offset} (0x{offset:X}): expected {expected}, found {found}\n", 1
        )
        self.offset: int = offset
        self.expected: str = expected
        self.found: str = found


def _raise_for(status: int, result: Optional[_c.Result]) -> None:
    if status == _c.ERR_OUT_OF_RANGE and result is not None and result.setting in _ARGUMENT_OF:
        raise ValueError(f"{_ARGUMENT_OF[result.setting]} is outside its accepted values")
    message = result.message.decode("utf-8", "replace") if result is not None else ""
    if not message:
        message = _c.status_text(status) + "\n"
    exit_status = _lib.dotplan_exit_status(status)
    if status in (_c.ERR_INPUT_OPEN, _c.ERR_INPUT_COMPRESSED, _c.ERR_INPUT_UNPRINTABLE, _c.ERR_IMAGE_TOO_LARGE):
        raise InputError(message, exit_status)
    if status == _c.ERR_OUT_OF_MEMORY:
        raise OutOfMemoryError(message, exit_status)
    if status in (
        _c.ERR_OUTPUT_OPEN,
        _c.ERR_OUTPUT_WRITE,
        _c.ERR_HEADER_FIELD,
        _c.ERR_OUTPUT_RENAME,
        _c.ERR_OUTPUT_IS_INPUT,
    ):
        raise OutputError(message, exit_status)
    if status == _c.ERR_OUT_OF_RANGE:
        raise ValueError(message.rstrip("\n"))
    raise Error(message, exit_status)


# ----------------------------------------------------------------------------
# Options
# ----------------------------------------------------------------------------


def _integer(name: str, value: Any) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


# The library's range table, and the argument that stands for each setting.
_RANGES = _c.setting_ranges()
_ARGUMENT_OF = {
    _RANGES[member][0]: argument
    for member, argument in (
        ("resolution", "dpi"),
        ("compression", "compression"),
        ("trim_header", "keep_top"),
        ("trim_footer", "keep_bottom"),
        ("ink_percent", "ink_percent"),
        ("make_black", "make_black"),
        ("add_white", "add_white"),
        ("gamma", "gamma"),
        ("threads", "threads"),
        ("quality", "quality"),
    )
}


def _in_range(name: str, value: Any, member: str) -> int:
    number = _integer(name, value)
    entry = _RANGES[member][1]
    low, high, step = int(entry.minimum), int(entry.maximum), int(entry.step)
    choices = tuple(range(low, high + 1, max(step, 1)))
    if len(choices) == 2:
        if number not in choices:
            raise ValueError(f"{name} must be {' or '.join(str(c) for c in choices)}, not {number}")
    elif not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {number}")
    return number


def _gamma(value: Any) -> float:
    # Numbers only: float() would also read the text "2.2".
    if isinstance(value, bool) or not hasattr(value, "__float__"):
        raise TypeError(f"gamma must be a number, not {type(value).__name__}")
    wide = float(value)
    # The command line narrows its gamma to single precision before the
    # range check; so does this.
    narrow = ctypes.c_float(wide).value
    entry = _RANGES["gamma"][1]
    low, high = ctypes.c_float(entry.minimum).value, ctypes.c_float(entry.maximum).value
    if not low <= narrow <= high:
        raise ValueError(f"gamma must be from {entry.minimum:.1f} to {entry.maximum:.1f}, not {value!r}")
    return narrow


def _settings(
    dpi: int,
    compression: int,
    keep_top: Optional[int],
    keep_bottom: Optional[int],
    ink_percent: Optional[int],
    make_black: Optional[int],
    add_white: Optional[int],
    gamma: Optional[float],
    quality: int = 1,
) -> _c.Settings:
    s = _c.Settings()
    _lib.dotplan_settings_init(ctypes.byref(s), ctypes.sizeof(s))
    s.resolution = _in_range("dpi", dpi, "resolution")
    s.compression = _in_range("compression", compression, "compression")
    s.quality = _in_range("quality", quality, "quality")
    if keep_top is not None:
        s.trim_header_given, s.trim_header = 1, _in_range("keep_top", keep_top, "trim_header")
    if keep_bottom is not None:
        s.trim_footer_given, s.trim_footer = 1, _in_range("keep_bottom", keep_bottom, "trim_footer")
    if ink_percent is not None:
        s.ink_percent_given, s.ink_percent = 1, _in_range("ink_percent", ink_percent, "ink_percent")
    if make_black is not None:
        s.make_black_given, s.make_black = 1, _in_range("make_black", make_black, "make_black")
    if add_white is not None:
        s.add_white_given, s.add_white = 1, _in_range("add_white", add_white, "add_white")
    if gamma is not None:
        s.gamma_given, s.gamma = 1, _gamma(gamma)
    setting = ctypes.c_int(0)
    status = _lib.dotplan_settings_check(ctypes.byref(s), ctypes.byref(setting))
    if status != _c.OK:
        if status == _c.ERR_OUT_OF_RANGE and setting.value in _ARGUMENT_OF:
            raise ValueError(f"{_ARGUMENT_OF[setting.value]} is outside its accepted values")
        _raise_for(status, None)
    return s


class _Interruptible:
    """Ctrl-C during a conversion on the main thread: while the call runs,
    SIGINT only marks the conversion to be stopped (the library asks
    through its progress callback, on this thread), and once the library
    has stopped, KeyboardInterrupt is raised as the signal would have. On
    other threads, or when SIGINT has a handler of the program's own,
    nothing changes."""

    def __init__(self, settings: _c.Settings) -> None:
        self._interrupted = False
        self._previous: Any = None
        self._callback = _c.ProgressFunction(self._progress)
        self._active = (
            threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler
        )
        if self._active:
            settings.progress = self._callback

    def _progress(self, _context: Any, _done: int, _total: int) -> int:
        return 1 if self._interrupted else 0

    def _on_interrupt(self, _signum: int, _frame: Any) -> None:
        self._interrupted = True

    def __enter__(self) -> "_Interruptible":
        if self._active:
            self._previous = signal.signal(signal.SIGINT, self._on_interrupt)
        return self

    def __exit__(self, *_exc: Any) -> None:
        if self._active:
            signal.signal(signal.SIGINT, self._previous)

    @property
    def interrupted(self) -> bool:
        return self._interrupted


def _take_output(status: int, output: _c.Output, result: _c.Result, guard: _Interruptible) -> bytes:
    try:
        if guard.interrupted:
            raise KeyboardInterrupt
        if status != _c.OK:
            _raise_for(status, result)
        return ctypes.string_at(output.data, output.size) if output.size else b""
    finally:
        if output.data:
            _lib.dotplan_free(output.data)


# ----------------------------------------------------------------------------
# Pixels
# ----------------------------------------------------------------------------

_INT_MAX = 2**31 - 1


class _Pixels:
    """Pixels ready for the library: the address of the first byte and
    whatever keeps that memory alive during the call."""

    def __init__(self, address: int, keep: Any, width: int, height: int, bytes_per_pixel: int) -> None:
        self.address = address
        self.keep = keep
        self.width = width
        self.height = height
        self.bytes_per_pixel = bytes_per_pixel


def _readable(data: Any, view: memoryview) -> Tuple[int, Any]:
    """The address of a C-contiguous byte view's memory, without a copy
    where the buffer allows it."""
    if not view.readonly:
        array = (ctypes.c_ubyte * view.nbytes).from_buffer(view)
        return ctypes.addressof(array), array
    if type(data) is not bytes:
        data = view.tobytes()
    pointer = ctypes.c_char_p(data)  # points into the bytes object itself
    return ctypes.cast(pointer, ctypes.c_void_p).value or 0, (data, pointer)


def _byte_view(data: Any, what: str) -> memoryview:
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"{what}, not {type(data).__name__}") from None
    if not view.c_contiguous:
        raise ValueError("the buffer must be C-contiguous")
    try:
        return view.cast("B")
    except TypeError:
        raise ValueError(f"the buffer's items (format {view.format!r}) cannot be read as bytes") from None


def _size(name: str, value: Any) -> int:
    number = _integer(name, value)
    if not 0 <= number <= _INT_MAX:
        raise ValueError(f"{name} must be from 0 to {_INT_MAX}, not {number}")
    return number


def _same_size(width: Optional[int], height: Optional[int], w: int, h: int) -> None:
    if (width is not None and _integer("width", width) != w) or (height is not None and _integer("height", height) != h):
        raise ValueError(f"width={width} and height={height} do not match the image's {w} x {h} pixels")


def _is_a(value: Any, module: str, name: str) -> bool:
    """Whether value is an instance of the class `name` of `module` (or of a
    class derived from it), told from its own classes: a module that another
    thread is importing may not hold its classes yet, and is never looked
    at."""
    return any(cls.__module__ == module and cls.__qualname__ == name for cls in type(value).__mro__)


def _pixels(image: Any, width: Optional[int], height: Optional[int]) -> _Pixels:
    if _is_a(image, "PIL.Image", "Image"):
        mode = image.mode
        if mode not in ("RGB", "RGBA", "RGBX"):
            raise ValueError(
                f"dotplan cannot convert images of mode {mode!r}, only RGB, RGBA and RGBX: "
                f'convert it first with image.convert("RGB")'
            )
        w, h = image.size
        _same_size(width, height, w, h)
        data = image.tobytes()
        address, keep = _readable(data, memoryview(data))
        return _Pixels(address, keep, _size("width", w), _size("height", h), 3 if mode == "RGB" else 4)

    if _is_a(image, "numpy", "ndarray"):
        if image.dtype.name != "uint8":
            raise ValueError(f"dotplan converts NumPy arrays of dtype uint8, not {image.dtype}")
        if image.ndim != 3 or image.shape[2] not in (3, 4):
            raise ValueError(
                f"dotplan converts NumPy arrays of shape (height, width, 3) or (height, width, 4), not {image.shape}"
            )
        if not image.flags.c_contiguous:
            raise ValueError("the NumPy array must be C-contiguous: pass numpy.ascontiguousarray(array)")
        h, w, depth = image.shape
        _same_size(width, height, w, h)
        return _Pixels(int(image.ctypes.data), image, _size("width", w), _size("height", h), int(depth))

    view = _byte_view(image, "dotplan.convert takes a Pillow image, a NumPy array or a buffer with width= and height=")
    if width is None or height is None:
        raise TypeError("the pixels of a buffer need their size: dotplan.convert(data, width=..., height=...)")
    w, h = _size("width", width), _size("height", height)
    if view.nbytes == w * h * 3:
        depth = 3
    elif view.nbytes == w * h * 4:
        depth = 4
    else:
        raise ValueError(
            f"a buffer of {w} x {h} pixels holds {w * h * 3} bytes (RGB) or {w * h * 4} (RGBA, RGBX), not {view.nbytes}"
        )
    address, keep = _readable(image, view)
    return _Pixels(address, keep, w, h, depth)


# ----------------------------------------------------------------------------
# Converting
# ----------------------------------------------------------------------------


def convert(
    image: Union["_PILImage.Image", "numpy.ndarray[Any, numpy.dtype[numpy.uint8]]", Any],
    *,
    dpi: int = 300,
    compression: int = 1,
    keep_top: Optional[int] = None,
    keep_bottom: Optional[int] = None,
    ink_percent: Optional[int] = None,
    make_black: Optional[int] = None,
    add_white: Optional[int] = None,
    gamma: Optional[float] = None,
    quality: int = 1,
    native_600: bool = False,
    width: Optional[int] = None,
    height: Optional[int] = None,
) -> bytes:
    """Converts a label image into a dot file and returns the whole file.

    ``image`` is a Pillow image of mode RGB, RGBA or RGBX (the fourth byte is
    ignored, as dotplan ignores it in a TIFF: alpha is not laid over white,
    so flatten transparent images first), a C-contiguous ``uint8`` NumPy array of shape (height, width,
    3) or (height, width, 4), or any object with the buffer protocol holding
    rows of 3- or 4-byte pixels, with ``width`` and ``height`` given. 255 is
    white.

    The options are those of the dotplan command, and a conversion gives
    the same bytes as dotplan on a TIFF of the same pixels:

    - ``dpi``: 300, or 600 to lay two dots across every pixel (``-D``);
    - ``compression``: 1 pair encoding, 2 PackBits (``-C``);
    - ``keep_top``, ``keep_bottom``: trim the white rows above and below the
      artwork, keeping 0 to 2000 of them (``-H``, ``-F``); giving either one
      turns trimming on, the other margin then keeping no white rows;
    - ``ink_percent``: 10 to 100 (``-P``); ``make_black``: 0 to 100, a
      channel value below which pixels print black (``-B``); ``add_white``:
      0 to 200 (``-W``); ``gamma``: 1.0 to 3.0 (``-G``);
    - ``quality``: the halftoning method (``-Q``), 1 the nearest ink
      combination with 74 % of the error passed on (the default, the bytes
      of every earlier version), 2 vector error diffusion that prints every
      tone from 1 to 99 % at its coverage, with finer grain (on one thread).

    ``None`` means "not given", as an option left off the command line:
    ``ink_percent=100`` applies the ink table, as ``-P 100`` does. With
    ``native_600=True`` the pixels are already laid out 600 per inch across
    and are halftoned as they are (it needs ``dpi=600`` and an even width).

    Raises ValueError for an option outside its accepted values or an image
    of another mode, dtype or shape, TypeError for a value of the wrong
    type, InputError for an image dotplan refuses (too wide for the row
    encoding, more rows than a dot file holds, too large for this machine's
    memory), OutputError when a number does not fit its header field.

    The GIL is released while the library converts, so several threads can
    convert labels in parallel; every thread count gives the same bytes.
    """
    settings = _settings(dpi, compression, keep_top, keep_bottom, ink_percent, make_black, add_white, gamma, quality)
    if not isinstance(native_600, bool):
        raise TypeError(f"native_600 must be True or False, not {type(native_600).__name__}")
    pixels = _pixels(image, width, height)
    if native_600 and settings.resolution != 600:
        raise ValueError("native_600=True takes pixels laid out 600 per inch across: it needs dpi=600")
    if native_600 and pixels.width % 2 != 0:
        raise ValueError(f"native_600=True needs an even width (two dots to a 300-dpi pixel), not {pixels.width}")
    if pixels.width == 0:
        # What dotplan prints for a TIFF of width 0.
        raise InputError("Cannot read image: the image width is 0\n", 1)

    c_image = _c.Image(
        pixels.address,
        pixels.width,
        pixels.height,
        pixels.width * pixels.bytes_per_pixel,
        pixels.bytes_per_pixel,
        1 if native_600 else 0,
    )
    output = _c.Output()
    result = _c.Result()
    with _Interruptible(settings) as guard:
        status = _lib.dotplan_convert_image(
            ctypes.byref(settings), ctypes.byref(c_image), ctypes.byref(output), ctypes.byref(result)
        )
    try:
        return _take_output(status, output, result, guard)
    finally:
        del pixels


def convert_file(
    path: PathLike,
    *,
    dpi: int = 300,
    compression: int = 1,
    keep_top: Optional[int] = None,
    keep_bottom: Optional[int] = None,
    ink_percent: Optional[int] = None,
    make_black: Optional[int] = None,
    add_white: Optional[int] = None,
    gamma: Optional[float] = None,
    quality: int = 1,
) -> bytes:
    """Converts a TIFF file into a dot file and returns the whole file.

    The file is read by dotplan's own TIFF reader: an uncompressed TIFF of
    8-bit RGB samples stored pixel by pixel, 3 or 4 bytes a pixel, one or
    more strips, either byte order. The options are those of
    :func:`convert`; the bytes are those of ``dotplan -I path`` with the same
    options.

    Raises InputError, with the message dotplan prints, for a file it
    refuses (it cannot be opened, is not a regular file (a FIFO, say, is
    refused without waiting for a writer), is compressed, has another pixel
    layout, is cut short, is too large); ValueError and TypeError as
    :func:`convert`.
    The GIL is released while the library converts.
    """
    settings = _settings(dpi, compression, keep_top, keep_bottom, ink_percent, make_black, add_white, gamma, quality)
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("the path contains a NUL character")
    if len(name) > _MAX_INPUT_NAME:
        raise InputError(
            f"The file name given with -I is {len(name)} characters long; at most {_MAX_INPUT_NAME} are allowed\n", 1
        )
    output = _c.Output()
    result = _c.Result()
    with _Interruptible(settings) as guard:
        status = _lib.dotplan_convert_tiff_to_output(
            ctypes.byref(settings), name, ctypes.byref(output), ctypes.byref(result)
        )
    return _take_output(status, output, result, guard)


# ----------------------------------------------------------------------------
# Checking and drawing
# ----------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class DotFileInfo:
    """What a valid dot file holds, as dotview reports it.

    ``plane_sizes``, ``dots_set`` and ``ink_share`` are in the order cyan,
    magenta, yellow; ``ink_share`` is the share of a plane's dots that are
    set, from 0.0 to 1.0; ``compression`` is the announced mode (1 pair
    encoding, 2 PackBits; 0 and 3 are read as pair encoding).
    """

    revision: int
    dpi_across: int
    dpi_down: int
    rows: int
    dots_per_row: int
    size: int
    plane_sizes: Tuple[int, int, int]
    compression: int
    dots_set: Tuple[int, int, int]
    ink_share: Tuple[float, float, float]


def _dot_file(data: Any) -> Tuple[int, int, Any]:
    view = _byte_view(data, "a dot file is given as bytes or another buffer")
    address, keep = _readable(data, view)
    return address, view.nbytes, keep


def _check(address: int, size: int) -> _c.DotFileInfo:
    info = _c.DotFileInfo()
    fault = _c.DotFault()
    status = _lib.dotplan_check_dot_file(address, size, ctypes.byref(info), ctypes.byref(fault))
    if status == _c.ERR_INVALID_DOT_FILE:
        raise DotFileError(
            int(fault.offset), fault.expected.decode("utf-8", "replace"), fault.found.decode("utf-8", "replace")
        )
    if status != _c.OK:
        _raise_for(status, None)
    return info


def check(data: Any) -> DotFileInfo:
    """Checks every byte of a dot file (bytes or any buffer) as dotview does
    and returns what it holds; raises DotFileError with the first fault."""
    address, size, keep = _dot_file(data)
    info = _check(address, size)
    del keep
    dots = info.rows * info.dots_per_row
    shares = tuple(info.dots_set[i] / dots if dots else 0.0 for i in range(3))
    return DotFileInfo(
        revision=info.revision,
        dpi_across=info.horizontal_dpi,
        dpi_down=info.vertical_dpi,
        rows=info.rows,
        dots_per_row=info.dots_per_row,
        size=info.total_size,
        plane_sizes=(info.stream_size[0], info.stream_size[1], info.stream_size[2]),
        compression=int(info.compression.decode("ascii")) if info.compression.isdigit() else 0,
        dots_set=(info.dots_set[0], info.dots_set[1], info.dots_set[2]),
        ink_share=(shares[0], shares[1], shares[2]),
    )


def preview(data: Any) -> Union["_PILImage.Image", "numpy.ndarray[Any, numpy.dtype[numpy.uint8]]"]:
    """Draws a dot file as the printer would print it: white paper, where a
    cyan dot takes away red, magenta green and yellow blue, one pixel per
    1/300 inch (at 600 dpi the two dots of a pair across make one pixel: 255
    none, 128 one, 0 both), the same pixels as ``dotview -o``.

    Returns a Pillow RGB image when Pillow can be imported, else a NumPy
    uint8 array of shape (rows, width, 3); a dot file of no rows (valid, as
    trimming writes for a blank label) gives an image of no rows. Raises
    DotFileError for bytes that are not a valid dot file."""
    address, size, keep = _dot_file(data)
    info = _check(address, size)
    width, rows = int(info.preview_width), int(info.rows)
    stride = 3 * width
    pixels = bytearray(max(stride * rows, 1))
    target = (ctypes.c_ubyte * len(pixels)).from_buffer(pixels)
    status = _lib.dotplan_render_preview(address, size, ctypes.addressof(target), len(pixels), stride)
    del target, keep
    if status != _c.OK:
        _raise_for(status, None)
    del pixels[stride * rows :]
    try:
        from PIL import Image as pil_image
    except ImportError:
        pass
    else:
        if not pixels:
            return pil_image.new("RGB", (width, rows))
        return pil_image.frombytes("RGB", (width, rows), bytes(pixels))
    try:
        import numpy
    except ImportError:
        raise ImportError("dotplan.preview needs Pillow (Debian python3-pil) or NumPy (python3-numpy)") from None
    return numpy.frombuffer(pixels, dtype=numpy.uint8).reshape(rows, width, 3)
