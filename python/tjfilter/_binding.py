"""The C side: the filter library, the host utility library and the records
they exchange, declared for ctypes.

The filter is loaded as a host loads it: its entry table comes from
VwGetRtns, and the stream entry points are called through the utility
library's guarded calls (UTCallStreamOpen/Step/Close), which catch the
filter's bail-out (a C++ exception) before it could reach ctypes' frames.
"""

import ctypes
import os
import threading

# Entry-table slots (VwGetRtns, interface version 29).
SLOT_OPEN, SLOT_SECTION, SLOT_READ, SLOT_TELL, SLOT_SEEK = 0, 1, 2, 3, 4
SLOT_GET_INFO, SLOT_GET_DATA, SLOT_SET_DATA = 5, 6, 7
SLOT_LOCAL_UP, SLOT_LOCAL_DOWN, SLOT_ALLOC, SLOT_FREE = 8, 9, 10, 11
SLOT_SET_USER, SLOT_SET_SO_RTN, SLOT_CLOSE = 12, 13, 14
ROUTINE_VERSION = 29
TABLE_SLOTS = 32

# Host routine identifiers.
SO_SIGNAL_BREAK = 5
SO_SET_SECTION_KIND = 18
SO_REPORT_ERROR = 20
SO_SET_BITMAP_HEADER = 26
SO_BEGIN_PALETTE = 27
SO_ADD_PALETTE_COLOR = 28
SO_CLOSE_PALETTE = 29
SO_PUT_ROW = 30
SO_FILE_SEEK64 = 31  # the 64-bit seek: BigTIFF files past 4 GiB

BREAK_ROW_DONE = 8
BREAK_SECTION_FOLLOWS = 3
BREAK_STREAM_DONE = 2

OPTION_REFUSE_LZW = 273246
OPTION_REFUSE_JFIF = 273247
OPTION_FAX_PHOTOMETRIC = 273249
OPTION_REDUCTION = 273251  # previews: 2, 4 or 8
OPTION_DESCRIBE_ONLY = 273256   # set-up only: every read ends its image, no row decoded
STATUS_REFUSED = -270
# After damaged progressive JPEG scans every row still comes from the scans
# before the damage: the fault coarsens the picture instead of cutting it.
STATUS_DAMAGED_SCANS = 4005

FILE_TYPE_TIFF = 1501
FILE_TYPE_TIFF_BEHIND_HEADER = 1504
FILE_TYPE_JFIF = 1535

# Header flag bits.
BOTTOM_UP_ROWS = 1
GREY_SCALE = 2
BI_LEVEL = 4
PALETTED = 8
RGB24 = 16
WHITE_IS_ZERO = 64

u32 = ctypes.c_uint32
i32 = ctypes.c_int32
i16 = ctypes.c_int16
vp = ctypes.c_void_p

CloseRtn = ctypes.CFUNCTYPE(i32, vp)
ReadRtn = ctypes.CFUNCTYPE(i32, vp, vp, u32, ctypes.POINTER(u32))
SeekRtn = ctypes.CFUNCTYPE(i32, vp, u32, u32)
TellRtn = ctypes.CFUNCTYPE(i32, vp, ctypes.POINTER(u32))
OpenRtn = ctypes.CFUNCTYPE(i32, ctypes.POINTER(vp), u32, vp, u32)


class HostFileRoutines(ctypes.Structure):
    _fields_ = [("close", CloseRtn), ("read", ReadRtn), ("unused2", vp),
                ("seek", SeekRtn), ("tell", TellRtn), ("unused5", vp),
                ("open", OpenRtn)]


class StreamInfo(ctypes.Structure):
    _fields_ = [("kind", u32), ("flags", u32), ("typeName", ctypes.c_char * 44)]


class BitmapHeader(ctypes.Structure):
    _fields_ = [("size", u32), ("flags", u32), ("width", u32), ("height", u32),
                ("bandWidth", u32), ("bandRows", u32), ("bitsPerPixel", u32),
                ("planes", u32), ("xDpi", u32), ("yDpi", u32), ("reserved", u32 * 3)]


class UTOption(ctypes.Structure):
    _fields_ = [("option", u32), ("value", u32)]


SignalBreakRtn = ctypes.CFUNCTYPE(i32, u32, u32, u32, u32)
SetSectionKindRtn = ctypes.CFUNCTYPE(None, u32, u32, u32, u32, u32)
ReportErrorRtn = ctypes.CFUNCTYPE(None, u32, u32, u32)
SetBitmapHeaderRtn = ctypes.CFUNCTYPE(None, ctypes.POINTER(BitmapHeader), u32, u32)
BeginPaletteRtn = ctypes.CFUNCTYPE(None, u32, u32)
AddPaletteColorRtn = ctypes.CFUNCTYPE(None, u32, u32, u32, u32, u32)
ClosePaletteRtn = ctypes.CFUNCTYPE(None, u32, u32)
PutRowRtn = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_uint8), u32, u32)
FileSeek64Rtn = ctypes.CFUNCTYPE(i32, vp, u32, ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64), u32, u32)


HERE = os.path.dirname(os.path.abspath(__file__))

MISSING_LIBRARY = """tjfilter: the filter library libtjfilter.so was not found{detail}.
  From a source tree: build it (make demo, or cmake --build build) and set
      TJFILTER_LIBRARY=$PWD/build/lib/libtjfilter.so
  or install it (make install), or install the wheel that carries it:
      make python-wheel && pip install build/python-wheel/dist/tjfilter-*.whl"""


def _library_path():
    """The filter to load: $TJFILTER_LIBRARY, else the one inside this
    package (a wheel from make python-wheel carries it), else the one
    installed beside it (make install), else libtjfilter.so from the
    dynamic linker's search."""
    env = os.environ.get("TJFILTER_LIBRARY")
    if env:
        return env
    bundled = os.path.join(HERE, "libtjfilter.so")
    if os.path.exists(bundled):
        return bundled
    try:
        from . import _location  # written by the installation
        path = os.path.normpath(os.path.join(HERE, _location.LIBRARY_DIR, "libtjfilter.so"))
        if os.path.exists(path):
            return path
    except ImportError:
        pass
    return "libtjfilter.so"


class Library:
    """The loaded filter and utility library, shared by every stream and
    never changed after loading."""

    def __init__(self, path):
        directory = os.path.dirname(path)
        if directory and not os.path.exists(path):
            raise OSError(MISSING_LIBRARY.format(detail=" at " + path + " (TJFILTER_LIBRARY)"
                                                 if os.environ.get("TJFILTER_LIBRARY") else " at " + path))
        ut_path = os.path.join(directory, "libnebo_ut.so") if directory else "libnebo_ut.so"
        if directory and not os.path.exists(ut_path):
            ut_path = "libnebo_ut.so"
        try:
            # The utility library first, so that the filter's dependency on
            # it is met by this very copy (the one whose guarded calls we use).
            self.ut = ctypes.CDLL(ut_path)
            self.filter = ctypes.CDLL(path)
        except OSError as e:
            raise OSError(MISSING_LIBRARY.format(detail=" (" + str(e) + ")")) from None
        self.path = path

        ut = self.ut
        ut.UTCallStreamOpen.restype = i16
        ut.UTCallStreamOpen.argtypes = [vp, vp, u32, ctypes.POINTER(StreamInfo), vp,
                                        ctypes.POINTER(UTOption), u32, ctypes.POINTER(u32)]
        ut.UTCallStreamStep.restype = i16
        ut.UTCallStreamStep.argtypes = [vp, vp, vp, ctypes.POINTER(UTOption), u32,
                                        ctypes.POINTER(u32)]
        ut.UTCallStreamClose.restype = i16
        ut.UTCallStreamClose.argtypes = [vp, vp, vp, ctypes.POINTER(u32)]
        ut.UTStatusText.restype = ctypes.c_char_p
        ut.UTStatusText.argtypes = [i32]

        table = (vp * TABLE_SLOTS)()
        get_rtns = self.filter.VwGetRtns
        get_rtns.restype = None
        get_rtns.argtypes = [vp, u32]
        get_rtns(ctypes.cast(table, vp), ROUTINE_VERSION)
        self.entry = [table[i] for i in range(TABLE_SLOTS)]

        def fn(slot, restype, *argtypes):
            if not self.entry[slot]:
                raise OSError("%s: entry point %d missing" % (path, slot))
            return ctypes.CFUNCTYPE(restype, *argtypes)(self.entry[slot])

        self.get_info = fn(SLOT_GET_INFO, i32, vp, u32, u32)
        self.get_data = fn(SLOT_GET_DATA, None, vp, vp)
        self.set_data = fn(SLOT_SET_DATA, None, vp, vp)
        self.local_up = fn(SLOT_LOCAL_UP, None, u32, ctypes.POINTER(u32), vp)
        self.local_down = fn(SLOT_LOCAL_DOWN, None, u32, ctypes.POINTER(u32), u32)
        self.alloc = fn(SLOT_ALLOC, vp)
        self.free = fn(SLOT_FREE, None, vp)
        self.set_user = fn(SLOT_SET_USER, None, u32, u32, vp)
        self.set_so_rtn = fn(SLOT_SET_SO_RTN, None, u32, vp, vp)
        for slot in (SLOT_OPEN, SLOT_SECTION, SLOT_READ, SLOT_TELL, SLOT_SEEK, SLOT_CLOSE):
            if not self.entry[slot]:
                raise OSError("%s: entry point %d missing" % (path, slot))

        size = ctypes.c_uint16(0)
        self.get_info(ctypes.byref(size), 1, 0)
        self.save_size = size.value

    def status_text(self, status):
        text = self.ut.UTStatusText(status)
        return text.decode("utf-8", "replace") if text else None


_loaded = None
_load_lock = threading.Lock()


def library():
    """The library, loaded on first use."""
    global _loaded
    with _load_lock:
        if _loaded is None:
            _loaded = Library(_library_path())
        return _loaded
