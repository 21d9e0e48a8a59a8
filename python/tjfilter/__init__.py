"""tjfilter: read TIFF and JFIF (JPEG) files through the tjfilter library.

    import tjfilter
    with tjfilter.open("scan.tif") as stream:
        print(stream.n_frames)              # the number of sections, known at once
        for section in stream:
            print(section)                  # <tjfilter.Section 0 of 'scan.tif': 1728x400 bilevel ...>
            for row in section.rows():      # rows as the filter delivers them (bytes)
                ...
            pixels = section.to_array()     # numpy, H x W or H x W x 3 (when numpy is installed)

A stream reads one file. Its sections are the file's images, in order and
numbered from 0 (as Pillow numbers frames; tjconvert's section N is index
N - 1); each carries what its header says (width, height, kind, bits per
pixel, dpi, palette, info) and gives its rows. As with Pillow,
stream.seek(k) and stream.tell() choose the section that stream.size,
stream.mode, stream.tobytes() and numpy.asarray(stream) describe.
stream.save_position() returns a position (bytes) that
stream.return_to() returns to, also on a new stream of the same file.
Failures raise tjfilter.Error (an OSError), which carries the filter's
status and its text; a damaged image gives the rows before the damage with
a TruncatedImageWarning (strict=True raises instead).

Pure Python over the C entry points with ctypes: the library is
$TJFILTER_LIBRARY, else the one installed beside this package, else
libtjfilter.so from the dynamic linker's search path.
"""

import builtins
import ctypes
import os
import struct
import threading
import warnings
import zlib

from . import _binding as B

__version__ = "0.2.0"

__all__ = ["open", "Stream", "Section", "Error", "RefusedError", "TruncatedImageWarning",
           "TIFF", "TIFF_BEHIND_HEADER", "JFIF", "__version__"]

TIFF = B.FILE_TYPE_TIFF
TIFF_BEHIND_HEADER = B.FILE_TYPE_TIFF_BEHIND_HEADER
JFIF = B.FILE_TYPE_JFIF

_TYPE_NAMES = {"tiff": TIFF, "tif": TIFF, "tiff-behind-header": TIFF_BEHIND_HEADER,
               "eps": TIFF_BEHIND_HEADER, "jfif": JFIF, "jpeg": JFIF, "jpg": JFIF}

STATUS_REPORTED = -1     # the filter reported an error (SOReportError) with no status of its own
STATUS_DAMAGED = -2      # the filter's status for a damaged stream


class Error(OSError):
    """A failure of the filter (an OSError, as Pillow's errors for files it
    cannot read). status is the filter's status (0 never); text says what
    it means; section and row say where (the rows before row were
    delivered). host is True when the host, not the filter, found the fault
    (a directory that the end of the file cuts)."""

    def __init__(self, status, text=None, section=None, row=None, host=False):
        self.status = status
        self.text = text if text is not None else _status_text(status)
        self.section = section
        self.row = row
        self.host = host
        # True when every row of the image was still delivered (damaged
        # progressive scans: the picture is complete but coarser).
        self.keeps_rows = False
        where = []
        if section is not None:
            where.append("section %d" % section)
        if row is not None:
            where.append("after %d row%s" % (row, "" if row == 1 else "s"))
        message = "status %d" % status
        if self.text:
            message += ": " + self.text
        if where:
            message += " (" + ", ".join(where) + ")"
        super().__init__(message)


class RefusedError(Error):
    """The filter refused the file or image because of a host option
    (refuse_lzw, refuse_jfif): status -270."""


class TruncatedImageWarning(UserWarning):
    """A damaged or cut-short image: tobytes(), to_array() and
    numpy.asarray() gave the rows before the damage (the image is cut
    there). The warning's error attribute is the Error that strict=True
    raises."""

    def __init__(self, error):
        self.error = error
        super().__init__("%s; the rows before it are kept" % error)


def _status_text(status):
    if status == STATUS_REPORTED:
        return "the filter reported an error"
    try:
        return B.library().status_text(status)
    except OSError:
        return None


def _error(status, **where):
    cls = RefusedError if status == B.STATUS_REFUSED else Error
    return cls(status, **where)


def detect_type(data):
    """The file type of a file starting with these bytes, or None."""
    if data[:2] in (b"II", b"MM"):
        return TIFF
    if data[:4] == b"\xc5\xd0\xd3\xc6":
        return TIFF_BEHIND_HEADER
    if data[:2] == b"\xff\xd8" or data[65:73] == b"JPEG8BIM":
        return JFIF
    return None


def open(source, type=None, *, refuse_lzw=False, refuse_jfif=False, strict=False, reduce=None,
         fax_photometric=True):
    """Opens a stream over a file: source is a path, bytes (or another
    bytes-like object) or a binary file object that can seek. type is 1501
    (TIFF), 1504 (TIFF behind a leading header, as in EPS files), 1535 (JFIF)
    or one of "tiff", "eps", "jfif"; by default it comes from the first
    bytes. refuse_lzw and refuse_jfif are the host options that make the
    filter refuse LZW images and JFIF files (RefusedError, status -270).
    strict=True makes a damaged image raise Error from tobytes(),
    to_array() and numpy.asarray() instead of giving the rows before the
    damage with a TruncatedImageWarning. reduce (2, 4 or 8) delivers every
    section at 1/reduce of its size each way, a preview (grey for bilevel
    pages, RGB for palette images). fax_photometric (on by default) shows
    fax images by their PhotometricInterpretation, as libtiff and Pillow do;
    off, their code colours are absolute (a white run is white)."""
    return Stream(source, type, refuse_lzw=refuse_lzw, refuse_jfif=refuse_jfif, strict=strict,
                  reduce=reduce, fax_photometric=fax_photometric)


# ---- the host file ---------------------------------------------------------

class _HostFile:
    """The host file object the filter reads: its leading words are the
    routines, which read from memory or from a file."""

    def __init__(self, source):
        self.name = None
        self._fp = None
        self._own = False
        self._data = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._data = bytes(source)
            self._buffer = ctypes.c_char_p(self._data)
            self._base = ctypes.cast(self._buffer, ctypes.c_void_p).value or 0
            self.size = len(self._data)
        elif isinstance(source, (str, os.PathLike)):
            self.name = os.fspath(source)
            self._fp = builtins.open(self.name, "rb")
            self._own = True
            self.size = os.fstat(self._fp.fileno()).st_size
        elif hasattr(source, "read") and hasattr(source, "seek"):
            self._fp = source
            self.name = getattr(source, "name", None)
            source.seek(0, 2)
            self.size = source.tell()
        else:
            raise TypeError("tjfilter.open: a path, bytes or a binary file, not %r"
                            % (type(source).__name__,))
        self.pos = 0
        self.error = None       # an exception raised by a file object
        self.past_end = False   # the filter asked for bytes past the end
        self.on_past_end = None
        self.routines = B.HostFileRoutines(
            B.CloseRtn(self._close), B.ReadRtn(self._read), None,
            B.SeekRtn(self._seek), B.TellRtn(self._tell), None, B.OpenRtn(self._open))
        self.handle = ctypes.addressof(self.routines)

    def head(self, n):
        if self._data is not None:
            return self._data[:n]
        self._fp.seek(0)
        return self._fp.read(n)

    def close(self):
        if self._own and self._fp is not None:
            self._fp.close()
        self._fp = None

    def _read(self, handle, destination, count, got):
        try:
            n = 0
            if count and self.pos >= self.size and not self.past_end:
                self.past_end = True
                if self.on_past_end:
                    self.on_past_end()
            if self.pos < self.size and count:
                n = min(count, self.size - self.pos)
                if self._data is not None:
                    ctypes.memmove(destination, self._base + self.pos, n)
                else:
                    self._fp.seek(self.pos)
                    view = memoryview((ctypes.c_char * n).from_address(destination)).cast("B")
                    n = self._fp.readinto(view) or 0
            self.pos += n
            got[0] = n
            return 0
        except BaseException as e:  # never let it unwind into the filter
            self.error = self.error or e
            got[0] = 0
            return -1

    def _seek(self, handle, origin, offset):
        signed = offset - (1 << 32) if offset & 0x80000000 else offset
        if origin == 0:
            pos = offset
        elif origin == 1:
            pos = self.pos + signed
        elif origin == 2:
            pos = self.size + signed
        else:
            return -1
        if pos < 0:
            return -1
        self.pos = pos
        return 0

    def _tell(self, handle, position):
        position[0] = min(self.pos, 0xFFFFFFFF)
        return 0

    def seek64(self, handle, origin, offset, position, user1, user2):
        """SOFileSeek64: the same file, positions of 64 bits."""
        if origin not in (0, 1, 2):
            return -1
        self.pos = (0, self.pos, self.size)[origin] + offset
        position[0] = self.pos
        return 0

    def _close(self, handle):
        return 0

    def _open(self, new_handle, kind, name, one):
        return -1  # no other file is opened for the filter


# ---- what the host routines collect during one call --------------------------

class _Capture:
    def __init__(self):
        self.row_bytes = 0             # bytes of a row of the section being read
        self.reset(0, False)

    def reset(self, stop_after, keep):
        self.stop_after = stop_after   # rows per read call; 0: never stop
        self.keep = keep               # keep the rows (else count them only)
        self.rows = []
        self.delivered = 0
        self.end = None                # break code 3 or 2
        self.errors = 0
        self.error_row = None          # rows delivered before the first error report
        self.header = None
        self.palette = None
        self.past_end_row = None       # rows delivered before the read past the end
        self.error = None

    def guard(self, fn, default):
        def routine(*args):
            try:
                return fn(*args)
            except BaseException as e:  # never let it unwind into the filter
                self.error = self.error or e
                return default
        return routine

    def on_break(self, code, zero, u1, u2):
        if code in (B.BREAK_SECTION_FOLLOWS, B.BREAK_STREAM_DONE):
            self.end = code
            return 0
        if self.error is not None:
            return 1
        if code == B.BREAK_ROW_DONE and self.stop_after and self.delivered >= self.stop_after:
            return 1
        return 0

    def on_section_kind(self, kind, a, b, u1, u2):
        pass

    def on_error(self, code, u1, u2):
        if self.errors == 0:
            self.error_row = self.delivered
        self.errors += 1

    def on_header(self, header, u1, u2):
        h = header.contents
        self.header = {name: getattr(h, name) for name, _ in B.BitmapHeader._fields_
                       if name != "reserved"}
        self.row_bytes = (h.width * h.bitsPerPixel + 7) // 8

    def on_begin_palette(self, u1, u2):
        self.palette = []

    def on_palette_color(self, r, g, b, u1, u2):
        if self.palette is None:
            self.palette = []
        self.palette.append((r & 255, g & 255, b & 255))

    def on_close_palette(self, u1, u2):
        pass

    def on_row(self, row, u1, u2):
        if self.keep:
            self.rows.append(ctypes.string_at(row, self.row_bytes))
        self.delivered += 1

    def on_past_end(self):
        if self.past_end_row is None:
            self.past_end_row = self.delivered


# ---- the TIFF directories, for each section's info ---------------------------

_MAX_SECTIONS = 1 << 16

# Pillow's names of the TIFF compressions.
_COMPRESSIONS = {1: "raw", 2: "tiff_ccitt", 3: "group3", 4: "group4", 5: "tiff_lzw", 6: "tiff_jpeg",
                 7: "jpeg", 8: "tiff_adobe_deflate", 32771: "tiff_raw_16", 32773: "packbits",
                 32809: "tiff_thunderscan", 32946: "tiff_deflate", 34676: "tiff_sgilog",
                 34677: "tiff_sgilog24", 34925: "lzma", 50000: "zstd", 50001: "webp"}


def _tiff_directories(host_file, limit=_MAX_SECTIONS):
    """The directories of a TIFF file in the order the filter makes them
    sections (each directory's next one and then its SubIFDs wait on a
    stack; the last one put there comes first; none twice): for each, its
    size and what info reports. Reading stops at anything out of bounds."""
    size = host_file.size

    def read(offset, n):
        if offset < 0 or n < 0 or offset + n > size:
            return None
        if host_file._data is not None:
            return host_file._data[offset:offset + n]
        host_file._fp.seek(offset)
        data = host_file._fp.read(n)
        return data if len(data) == n else None

    start = 0
    head = read(0, 24)
    if head and head[:4] == b"\xc5\xd0\xd3\xc6":
        start = struct.unpack("<I", head[20:24])[0]
    head = read(start, 16)
    if not head or head[:2] not in (b"II", b"MM"):
        return []
    order = "<" if head[:2] == b"II" else ">"
    version = struct.unpack(order + "H", head[2:4])[0]
    big = version == 43
    if big:
        first = struct.unpack(order + "Q", head[8:16])[0]
    else:
        first = struct.unpack(order + "I", head[4:8])[0]
    count_format, entry_size, word = (("Q", 20, "Q") if big else ("H", 12, "I"))
    count_size = 8 if big else 2
    types = {1: "B", 2: "B", 3: "H", 4: "I", 16: "Q", 13: "I", 18: "Q"}

    def values(kind, count, field):
        code = types.get(kind)
        if code is None or count > 4096:
            return []
        width = struct.calcsize(code)
        room = 8 if big else 4
        if width * count <= room:
            raw = field[:width * count]
        else:
            where = struct.unpack(order + word, field)[0]
            raw = read(start + where, width * count)
            if raw is None:
                return []
        return list(struct.unpack(order + code * count, raw))

    out, pending, seen = [], [first], set()
    while pending and len(out) < limit:
        offset = pending.pop()
        if offset == 0 or offset in seen:
            continue
        seen.add(offset)
        raw = read(start + offset, count_size)
        if raw is None:
            break
        n = struct.unpack(order + count_format, raw)[0]
        body = read(start + offset + count_size, n * entry_size + (8 if big else 4))
        if body is None or n > 4096:
            break
        entry = {}
        width = height = None
        subs = []
        for i in range(n):
            e = body[i * entry_size:(i + 1) * entry_size]
            if big:
                tag, kind, count = struct.unpack(order + "HHQ", e[:12])
                field = e[12:20]
            else:
                tag, kind, count = struct.unpack(order + "HHI", e[:8])
                field = e[8:12]
            if tag in (256, 257, 259, 262, 330, 285):
                v = values(kind, count, field)
                if tag == 285 and kind == 2:
                    entry["page_name"] = bytes(v).split(b"\0", 1)[0].decode("latin-1")
                elif tag == 330:
                    subs = v
                elif v:
                    if tag == 256:
                        width = v[0]
                    elif tag == 257:
                        height = v[0]
                    elif tag == 259:
                        entry["compression"] = _COMPRESSIONS.get(v[0], v[0])
                    elif tag == 262:
                        entry["photometric"] = v[0]
        entry["size"] = (width, height)
        out.append(entry)
        following = struct.unpack(order + word, body[n * entry_size:])[0]
        pending.append(following)
        pending.extend(subs)
    return out


# ---- positions ---------------------------------------------------------------

_START, _ROWS, _BETWEEN, _END = 0, 1, 2, 3
_POSITION = struct.Struct("<4sBBHII8s")
_MAGIC = b"TJFP"


class _Place:
    """Where a stream is: the phase, the section, the next row, the save area."""
    __slots__ = ("phase", "index", "row", "area", "token")

    def __init__(self, phase, index, row, area, token):
        self.phase, self.index, self.row, self.area, self.token = phase, index, row, area, token

    def encode(self, file_type):
        head = _POSITION.pack(_MAGIC, 1, self.phase, file_type, self.index & 0xFFFFFFFF,
                              self.row, self.token)
        body = head + self.area
        return body + struct.pack("<I", zlib.crc32(body))

    @staticmethod
    def decode(data, file_type, save_size):
        data = bytes(data)
        if len(data) != _POSITION.size + save_size + 4:
            raise ValueError("not a position of this filter (%d bytes)" % len(data))
        body, crc = data[:-4], struct.unpack("<I", data[-4:])[0]
        magic, version, phase, kind, index, row, token = _POSITION.unpack(body[:_POSITION.size])
        if magic != _MAGIC or version != 1 or zlib.crc32(body) != crc or phase > _END:
            raise ValueError("not a tjfilter position, or a damaged one")
        if kind != file_type:
            raise ValueError("a position of a file of type %d, not %d" % (kind, file_type))
        if index == 0xFFFFFFFF:
            index = -1
        return _Place(phase, index, row, body[_POSITION.size:], token)


class _Cursor:
    """One reader of a stream (the stream's own reading, or a rows()
    iterator): where it stands while another reader has the stream."""
    __slots__ = ("place",)

    def __init__(self, place=None):
        self.place = place


# ---- the stream -----------------------------------------------------------------

class Stream:
    """One open file. Iterating gives its sections; len() and n_frames are
    their number, counted when the stream opens (from each section's set-up,
    no pixel decoded). Use it in a with statement, or call close()."""

    def __init__(self, source, type=None, *, refuse_lzw=False, refuse_jfif=False, strict=False,
                 reduce=None, fax_photometric=True):
        if reduce not in (None, 1, 2, 4, 8):
            raise ValueError("reduce is 2, 4 or 8, not %r" % (reduce,))
        self._lib = lib = B.library()
        self._lock = threading.RLock()
        self._rec = None
        self.strict = strict
        self._frame = 0
        self._file = _HostFile(source)
        try:
            self._setup(type, refuse_lzw, refuse_jfif, reduce, fax_photometric)
            self._count_sections()
        except BaseException:
            self.close()
            raise

    def _setup(self, file_type, refuse_lzw, refuse_jfif, reduce, fax_photometric):
        lib = self._lib
        if file_type is None:
            file_type = detect_type(self._file.head(80))
            if file_type is None:
                raise Error(STATUS_DAMAGED, "not a TIFF or JFIF file")
        elif isinstance(file_type, str):
            if file_type.lower() not in _TYPE_NAMES:
                raise ValueError("unknown file type %r" % file_type)
            file_type = _TYPE_NAMES[file_type.lower()]
        self.file_type = int(file_type)
        self.name = self._file.name
        options = [(B.OPTION_REFUSE_LZW, 1 if refuse_lzw else 0),
                   (B.OPTION_REFUSE_JFIF, 1 if refuse_jfif else 0),
                   (B.OPTION_DESCRIBE_ONLY, 0),
                   (B.OPTION_REDUCTION, reduce or 0),
                   (B.OPTION_FAX_PHOTOMETRIC, 1 if fax_photometric else 0)]
        self._options = (B.UTOption * len(options))(*options)
        self._option_count = len(options)

        self._capture = cap = _Capture()
        self._file.on_past_end = cap.on_past_end
        self._routines = [
            (B.SO_SIGNAL_BREAK, B.SignalBreakRtn(cap.guard(cap.on_break, 1))),
            (B.SO_SET_SECTION_KIND, B.SetSectionKindRtn(cap.guard(cap.on_section_kind, None))),
            (B.SO_REPORT_ERROR, B.ReportErrorRtn(cap.guard(cap.on_error, None))),
            (B.SO_SET_BITMAP_HEADER, B.SetBitmapHeaderRtn(cap.guard(cap.on_header, None))),
            (B.SO_BEGIN_PALETTE, B.BeginPaletteRtn(cap.guard(cap.on_begin_palette, None))),
            (B.SO_ADD_PALETTE_COLOR, B.AddPaletteColorRtn(cap.guard(cap.on_palette_color, None))),
            (B.SO_CLOSE_PALETTE, B.ClosePaletteRtn(cap.guard(cap.on_close_palette, None))),
            (B.SO_PUT_ROW, B.PutRowRtn(cap.guard(cap.on_row, None))),
            (B.SO_FILE_SEEK64, B.FileSeek64Rtn(self._file.seek64)),
        ]
        rec = lib.alloc()
        if not rec:
            raise MemoryError("the filter could not allocate an instance")
        self._rec = rec
        self._bound = B.u32(0)
        lib.local_up(1, ctypes.byref(self._bound), rec)
        for identifier, routine in self._routines:
            lib.set_so_rtn(identifier, ctypes.cast(routine, ctypes.c_void_p), rec)
        lib.set_user(0, 0, rec)
        self._area_buffer = ctypes.create_string_buffer(lib.save_size)
        self._token = os.urandom(8)
        self._sections = {}
        self._count = None
        self._blocked = None      # (index, error) of a section whose set-up failed
        self._user = _Cursor()
        self._owner = self._user
        self._opened = False
        self._pending = None      # a fault to raise at the next read_row
        self._broken = None       # why the stream could not be opened again
        self._open_stream()

    # -- calls into the filter --------------------------------------------------

    def _finish_call(self):
        """Raises what a host routine or the file raised during the call."""
        cap, f = self._capture, self._file
        error = cap.error or f.error
        cap.error = f.error = None
        if error is not None:
            raise error

    def _begin(self, stop_after=0, keep=False):
        self._capture.reset(stop_after, keep)
        self._file.past_end = False
        return self._capture

    def _step(self, slot):
        bail = B.u32(0)
        status = self._lib.ut.UTCallStreamStep(self._lib.entry[slot], self._file.handle, self._rec,
                                               self._options, self._option_count,
                                               ctypes.byref(bail))
        self._finish_call()
        return status

    def _open_stream(self):
        info = B.StreamInfo()
        bail = B.u32(0)
        self._begin()
        status = self._lib.ut.UTCallStreamOpen(self._lib.entry[B.SLOT_OPEN], self._file.handle,
                                               self.file_type, ctypes.byref(info), self._rec,
                                               self._options, self._option_count,
                                               ctypes.byref(bail))
        self._opened = True  # a failed open may hold memory that close releases
        self._finish_call()
        self.type_name = info.typeName.split(b"\0", 1)[0].decode("latin-1")
        if self.file_type == TIFF_BEHIND_HEADER and self._file.head(4) == b"\xc5\xd0\xd3\xc6":
            # The filter names every TIFF "TIFF"; this one says where it lies.
            self.type_name += " behind an EPS header"
        if status != 0:
            raise _error(status)
        self._phase, self._index, self._row = _START, -1, 0

    def _count_sections(self):
        """Sets every section up once, with the host option that makes each
        read end its image without decoding a row: the number of sections
        and their headers are known from the open on. A set-up that fails
        (or a host option refuses) stops the count; the number is then
        known when reading reaches the end. The stream is opened again at
        its start afterwards."""
        headers = []
        complete = False
        self._options[2].value = 1
        try:
            while len(headers) < _MAX_SECTIONS:
                cap = self._begin()
                if self._step(B.SLOT_SECTION) != 0:
                    break
                headers.append((cap.header, cap.palette, cap.errors))
                cap = self._begin()
                self._step(B.SLOT_READ)  # a refused image returns its status and ends too
                if cap.end == B.BREAK_STREAM_DONE:
                    complete = True
                if cap.end != B.BREAK_SECTION_FOLLOWS:
                    break
        finally:
            self._options[2].value = 0
        self._reset()
        self._check_open()
        for index, (header, palette, errors) in enumerate(headers):
            section = self._sections[index] = Section(self, index)
            section._describe(header, palette, errors)
        if complete:
            self._count = len(headers)
        self._tiff_fields = _tiff_directories(self._file) if self.file_type != JFIF else None
        self._attach_info()

    def _attach_info(self):
        """Each section's info: resolution from the filter's header; for
        TIFF images also the compression, photometric interpretation and
        page name of its directory, read here in the order the filter
        visits them (kept only while each directory's size is the
        section's)."""
        fields = self._tiff_fields or []
        matched = True
        for index in sorted(self._sections):
            section = self._sections[index]
            info = {"dpi": section.dpi, "resolution": section.dpi}
            if self.file_type == JFIF:
                info["compression"] = "jpeg"
            elif matched and index < len(fields) and fields[index].get("size") == section.size:
                entry = fields[index]
                for key in ("compression", "photometric", "page_name"):
                    if key in entry:
                        info[key] = entry[key]
            else:
                matched = False
            section.info = info

    def _close_stream(self):
        if self._opened:
            self._opened = False
            self._lib.ut.UTCallStreamClose(self._lib.entry[B.SLOT_CLOSE], self._file.handle,
                                           self._rec, None)

    def _area(self):
        self._step(B.SLOT_TELL)
        self._lib.get_data(ctypes.cast(self._area_buffer, ctypes.c_void_p), self._rec)
        return self._area_buffer.raw

    def _set_area(self, area):
        ctypes.memmove(self._area_buffer, area, len(area))
        self._lib.set_data(ctypes.cast(self._area_buffer, ctypes.c_void_p), self._rec)

    def _place(self):
        return _Place(self._phase, self._index, self._row, self._area(), self._token)

    def _check_open(self):
        if self._rec is None:
            raise ValueError("I/O operation on a closed tjfilter stream")
        if self._broken is not None:
            raise self._broken

    # -- cursors ------------------------------------------------------------------

    def _acquire(self, cursor):
        """Gives the stream to a reader: the one that had it remembers where it
        stood, and the stream returns to where the new one stands."""
        if self._owner is cursor:
            return
        if self._owner is not None:
            self._owner.place = self._place()
        self._owner = cursor
        if cursor.place is not None:
            place, cursor.place = cursor.place, None
            self._restore(place)

    def _reset(self):
        """After a call that failed half-way the filter stands nowhere a
        reader can use: the stream is opened again, at its start."""
        self._phase, self._index, self._row = _START, -1, 0
        try:
            self._close_stream()
            self._open_stream()
        except BaseException as e:
            self._broken = e

    def _restore(self, place):
        trusted = place.token == self._token
        if trusted and (place.phase, place.index, place.row) == (self._phase, self._index, self._row):
            return
        if place.phase == _START:
            self._reset()
            self._check_open()
            return
        try:
            if place.phase == _ROWS and not (trusted and place.index in self._sections):
                # A position of another stream: the section's set-up at the
                # position's image gives its header from the filter itself,
                # then the position is put back for the rows.
                self._set_area(place.area)
                self._section_call(place.index, verify=True)
            self._set_area(place.area)
            status = self._step(B.SLOT_SEEK)
            if status != 0:
                raise _error(status, section=place.index)
        except BaseException:
            self._reset()
            raise
        self._phase, self._index, self._row = place.phase, place.index, place.row

    # -- sections -------------------------------------------------------------------

    def _section_call(self, index, verify=False):
        cap = self._begin()
        try:
            status = self._step(B.SLOT_SECTION)
        except BaseException:
            self._reset()
            raise
        if status == 0 and self._file.past_end:
            status = STATUS_DAMAGED
            err = Error(status, "the file ends before the image's directory does",
                        section=index, host=True)
        else:
            err = _error(status, section=index) if status != 0 else None
        if err is not None:
            self._reset()
            if not verify:  # the stream cannot go past this section
                self._blocked = (index, err)
            raise err
        known = self._sections.get(index)
        if known is not None and verify and known._header != cap.header:
            raise ValueError("the position belongs to another file")
        if known is None:
            known = self._sections[index] = Section(self, index)
        known._describe(cap.header, cap.palette, cap.errors)
        self._phase, self._index, self._row = _ROWS, index, 0
        if not verify:
            # (After a set-up at a position of another stream the save area
            # holds that position's pending images as well: no start there.)
            known._start = _Place(_ROWS, index, 0, self._area(), self._token)
        return known

    def _read_call(self, stop_after, keep):
        """One VwStreamRead call: the rows it delivered (all rows before a
        fault) and the Error of the fault, if any."""
        index = self._index
        cap = self._begin(stop_after, keep)
        section = self._sections.get(index)
        cap.row_bytes = section.row_bytes if section is not None else 0
        try:
            status = self._step(B.SLOT_READ)
        except BaseException:
            self._reset()
            raise
        rows = cap.rows
        err = None
        first = self._row
        # The fault is where the filter reports it: the rows it delivered
        # before the call returned its status, or before its first error
        # report. Those after it are the decoder's guess and are not kept,
        # except after damaged progressive scans, whose rows all come from
        # the scans before the damage.
        kept = None
        keeps_rows = status == B.STATUS_DAMAGED_SCANS
        if status != 0:
            kept = cap.delivered
            err = _error(status, section=index, row=None if keeps_rows else first + kept)
        if cap.errors and not keeps_rows:
            kept = cap.error_row if kept is None else min(kept, cap.error_row)
            if err is None:
                err = Error(STATUS_REPORTED, section=index, row=first + kept)
        if err is None and cap.delivered == 0 and cap.end is None:
            kept = 0
            err = Error(STATUS_REPORTED, "the filter delivered no row", section=index, row=first)
        if err is not None:
            err.keeps_rows = keeps_rows
            if not keeps_rows and kept is not None and keep:
                del rows[kept:]
        self._row += cap.delivered
        if cap.end == B.BREAK_SECTION_FOLLOWS:
            self._phase = _BETWEEN
        elif cap.end == B.BREAK_STREAM_DONE:
            self._phase = _END
            self._count = index + 1
        if err is not None:
            section = self._sections.get(index)
            if section is not None:
                section.error = err
        return rows, err

    def _next_section(self):
        """Moves the filter to the next section's first row; None at the end."""
        if self._phase == _ROWS:
            # The rows left are not wanted: a fault in them does not stop the
            # move (the filter goes on after it), a read that makes no
            # progress twice does.
            stuck = 0
            while self._phase == _ROWS:
                before = self._row
                _, err = self._read_call(0, False)
                stuck = stuck + 1 if self._row == before and self._phase == _ROWS else 0
                if err is not None and stuck >= 2:
                    raise err
        if self._phase == _END:
            return None
        index = self._index + 1
        if self._blocked is not None and self._blocked[0] == index:
            raise self._blocked[1]
        return self._section_call(index)

    def _walk_to(self, index):
        """Section index, reading forward from the nearest known section start."""
        known = self._sections.get(index)
        if known is not None and known._start is not None:
            return known
        if self._count is not None and index >= self._count:
            return None
        if self._blocked is not None and index >= self._blocked[0]:
            raise self._blocked[1]
        # From where the filter stands when that is before the section and no
        # earlier than the last known section start before it; else from that
        # start; else from the stream's beginning.
        walker = _Cursor()
        starts = [i for i, s in self._sections.items() if i < index and s._start is not None]
        best = max(starts) if starts else None
        here = self._phase == _START or (self._phase in (_ROWS, _BETWEEN) and self._index < index)
        if here and (best is None or self._index >= best):
            pass
        elif best is not None:
            walker.place = self._sections[best]._start
        else:
            walker.place = _Place(_START, -1, 0, b"", self._token)
        self._acquire(walker)
        section = None
        while True:
            section = self._next_section()
            if section is None or section.index >= index:
                break
        return section if section is not None and section.index == index else None

    def section(self, index):
        """Section index (0 is the first), or None past the last."""
        if index < 0:
            raise IndexError("section numbers start at 0")
        with self._lock:
            self._check_open()
            return self._walk_to(index)

    def __getitem__(self, index):
        if index < 0:
            index += len(self)
        section = self.section(index)
        if section is None:
            raise IndexError("the stream has %d sections" % self._count)
        return section

    def __iter__(self):
        index = 0
        while True:
            section = self.section(index)
            if section is None:
                return
            yield section
            index += 1

    def __len__(self):
        if self._count is None:
            raise TypeError("the number of sections is known once the last section was reached")
        return self._count

    @property
    def section_count(self):
        """The number of sections, or None while it is not known."""
        return self._count

    # -- reading where the stream stands ----------------------------------------------

    @property
    def current(self):
        """The section the stream's reading stands in (None before the first)."""
        place = self._user.place if self._owner is not self._user else None
        index = place.index if place is not None else self._index
        return self._sections.get(index)

    @property
    def row(self):
        """The number of the next row the stream's reading delivers."""
        place = self._user.place if self._owner is not self._user else None
        return place.row if place is not None else self._row

    def read_row(self):
        """The next row of the current section (bytes), or None after its
        last row. Before the first section, it moves to the first."""
        with self._lock:
            self._check_open()
            if self._pending is not None:
                err, self._pending = self._pending, None
                raise err
            self._acquire(self._user)
            if self._phase == _START:
                if self._next_section() is None:
                    return None
            if self._phase != _ROWS:
                return None
            rows, err = self._read_call(1, True)
            if err is not None:
                if rows:
                    self._pending = err
                    return rows[0]
                raise err
            return rows[0] if rows else None

    def next_section(self):
        """Moves the stream's reading to the next section's first row and
        returns the section, or None when no section follows."""
        with self._lock:
            self._check_open()
            self._acquire(self._user)
            return self._next_section()

    def save_position(self):
        """The position of the stream's reading (read_row, next_section), as
        bytes to keep: the filter's save area with the section and row."""
        with self._lock:
            self._check_open()
            self._acquire(self._user)
            return self._place().encode(self.file_type)

    def return_to(self, position):
        """Returns the stream's reading to a position from save_position()
        on this stream or on another stream of the same file."""
        with self._lock:
            self._check_open()
            place = _Place.decode(position, self.file_type, self._lib.save_size)
            self._acquire(self._user)
            self._restore(place)

    # -- Pillow's conventions: frames chosen with seek(k) -------------------------------

    def seek(self, frame):
        """Chooses section `frame` (from 0) as the one size, mode, info,
        tobytes(), to_array() and numpy.asarray(stream) describe, as
        Pillow's Image.seek does; EOFError past the last. (Positions within
        the rows are save_position() and return_to().)"""
        if isinstance(frame, (bytes, bytearray, memoryview)):
            raise TypeError("seek(k) chooses section k; return to a saved position with return_to()")
        frame = int(frame)
        with self._lock:
            self._check_open()
            if frame < 0 or self.section(frame) is None:
                raise EOFError("no section %d (the stream has %s)" % (
                    frame, self._count if self._count is not None else "fewer"))
            self._frame = frame

    def tell(self):
        """The section seek() chose (0 at first), as Pillow's Image.tell."""
        return self._frame

    @property
    def n_frames(self):
        """The number of sections (Pillow's name), or None when a section's
        set-up failed before the count reached the end."""
        return self._count

    @property
    def is_animated(self):
        return bool(self._count and self._count > 1)

    @property
    def format(self):
        """"TIFF" or "JPEG", as Pillow names the formats."""
        return "JPEG" if self.file_type == JFIF else "TIFF"

    @property
    def format_description(self):
        return self.type_name

    def _chosen(self):
        section = self.section(self._frame)
        if section is None:
            raise EOFError("no section %d" % self._frame)
        return section

    size = property(lambda self: self._chosen().size, doc="The chosen section's size.")
    width = property(lambda self: self._chosen().width)
    height = property(lambda self: self._chosen().height)
    mode = property(lambda self: self._chosen().mode, doc="The chosen section's Pillow mode.")
    info = property(lambda self: self._chosen().info, doc="The chosen section's info.")

    def getpalette(self):
        return self._chosen().getpalette()

    def tobytes(self):
        """The chosen section's tobytes()."""
        return self._chosen().tobytes()

    def to_array(self):
        """The chosen section's to_array()."""
        return self._chosen().to_array(_stacklevel=5)

    def __array__(self, dtype=None, copy=None):
        array = self._chosen().to_array(_stacklevel=6)
        return array if dtype is None else array.astype(dtype, copy=False)

    # -- life cycle -------------------------------------------------------------------

    def close(self):
        """Closes the stream and releases the filter's instance."""
        with self._lock:
            if self._rec is not None:
                try:
                    self._close_stream()
                finally:
                    self._lib.local_down(0, ctypes.byref(self._bound), 0)
                    self._lib.free(self._rec)
                    self._rec = None
            self._file.close()

    @property
    def closed(self):
        return self._rec is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        what = repr(self.name) if self.name else "<bytes>"
        kind = getattr(self, "type_name", "") or str(getattr(self, "file_type", "?"))
        if self._rec is None:
            return "<tjfilter.Stream %s %s (closed)>" % (what, kind)
        count = ("%d section%s" % (self._count, "" if self._count == 1 else "s")
                 if self._count is not None else "sections not yet counted")
        return "<tjfilter.Stream %s %s, %s>" % (what, kind, count)


# ---- sections ---------------------------------------------------------------------

_KINDS = ((B.BI_LEVEL, "bilevel", "1"), (B.PALETTED, "palette", "P"),
          (B.RGB24, "rgb", "RGB"), (B.GREY_SCALE, "grey", "L"))


class Section:
    """One image of a stream: what its header says, and its rows.

    index (from 0), width, height, bits_per_pixel, dpi (x, y), kind
    ("bilevel", "grey", "palette" or "rgb"), palette (a list of (red,
    green, blue), or None), bottom_up (the rows come bottom row first),
    white_is_zero, flags. mode and size are the Pillow mode ("1", "L", "P"
    or "RGB") and size of what tobytes() returns; info holds "dpi" (and
    "resolution", the same), and for TIFF images "compression" (Pillow's
    names: "raw", "group4", "tiff_lzw", "jpeg", ...), "photometric" (the
    TIFF value) and "page_name" when the directory has them.
    numpy.asarray(section) gives to_array()."""

    def __init__(self, stream, index):
        self._stream = stream
        self.index = index
        self._start = None
        self.error = None
        self.info = {}

    def _describe(self, header, palette, errors):
        self._header = header
        h = header or {}
        self.flags = h.get("flags", 0)
        self.width = h.get("width", 0)
        self.height = h.get("height", 0)
        self.bits_per_pixel = h.get("bitsPerPixel", 0)
        self.band_rows = h.get("bandRows", 0)
        self.dpi = (h.get("xDpi", 0), h.get("yDpi", 0))
        self.palette = palette
        self.reported_errors = errors
        self.kind, self.mode = "unknown", None
        for bit, kind, mode in _KINDS:
            if self.flags & bit:
                self.kind, self.mode = kind, mode
                break
        if not self.info:
            self.info = {"dpi": self.dpi, "resolution": self.dpi}
        self.bottom_up = bool(self.flags & B.BOTTOM_UP_ROWS)
        self.white_is_zero = bool(self.flags & B.WHITE_IS_ZERO)
        self.row_bytes = (self.width * self.bits_per_pixel + 7) // 8

    @property
    def size(self):
        return (self.width, self.height)

    def getpalette(self):
        """The palette as Pillow's getpalette() gives it (a flat list of red,
        green, blue), or None for sections without one."""
        if self.palette is None:
            return None
        return [c for colour in self.palette for c in colour]

    def __array__(self, dtype=None, copy=None):
        array = self.to_array(_stacklevel=5)
        return array if dtype is None else array.astype(dtype, copy=False)

    def rows(self):
        """The section's rows from the first, as the filter delivers them
        (bytes of row_bytes; bottom row first when bottom_up). A fault
        raises Error after the rows before it (after every row when the
        fault still gives them all: damaged progressive scans)."""
        stream = self._stream
        with stream._lock:
            if self._start is None:
                stream._walk_to(self.index)
            cursor = _Cursor(self._start)
        fault = None
        while True:
            with stream._lock:
                stream._check_open()
                stream._acquire(cursor)
                if stream._phase != _ROWS or stream._index != self.index:
                    break
                rows, err = stream._read_call(1, True)
            yield from rows
            if err is not None:
                if not err.keeps_rows:
                    raise err
                fault = fault or err
        if fault is not None:
            raise fault

    __iter__ = rows

    def _all_rows(self):
        stream = self._stream
        with stream._lock:
            stream._check_open()
            if self._start is None:
                stream._walk_to(self.index)
            stream._acquire(_Cursor(self._start))
            rows = []
            fault = None
            while stream._phase == _ROWS and stream._index == self.index:
                more, err = stream._read_call(0, True)
                rows += more
                if err is not None:
                    fault = fault or err
                    if not err.keeps_rows:
                        break  # the rows after the fault are not kept
            return rows, fault

    def _kept_rows(self, stacklevel):
        """Every row, or the rows before a fault with a warning (an Error
        when the stream is strict or no row could be kept)."""
        rows, fault = self._all_rows()
        if fault is not None:
            if self._stream.strict or not (rows or fault.keeps_rows):
                raise fault
            warnings.warn(TruncatedImageWarning(fault), stacklevel=stacklevel)
        return rows

    def _plain_rows(self, stacklevel=4):
        # (stacklevel: the warning names the caller's caller, the user's line)
        bits = self.bits_per_pixel
        if not ((self.kind == "bilevel" and bits == 1) or (self.kind == "rgb" and bits == 24) or
                (self.kind in ("grey", "palette") and 1 <= bits <= 8)):
            raise Error(STATUS_REPORTED, "a pixel layout this module does not convert (flags %d, "
                        "%d bits per pixel)" % (self.flags, bits), section=self.index)
        rows = self._kept_rows(stacklevel)
        if self.bottom_up:
            rows.reverse()
        return rows

    def tobytes(self):
        """Every row, top row first, as Pillow's mode (self.mode) lays them
        out: bilevel packed with 1 for white ("1"), grey one byte per pixel
        scaled to 0..255 with 0 for black ("L"), palette one index per pixel
        ("P"; getpalette() gives the colours), RGB three bytes of red, green
        and blue per pixel ("RGB"). A damaged image gives the rows before
        the damage, with a TruncatedImageWarning (strict: Error)."""
        rows = self._plain_rows()
        w, bits = self.width, self.bits_per_pixel
        if self.kind == "bilevel":
            table = bytes(255 - i for i in range(256)) if self.white_is_zero else None
            n = (w + 7) // 8
            return b"".join(r[:n].translate(table) if table else r[:n] for r in rows)
        if self.kind == "rgb":
            return b"".join(r[:3 * w] for r in rows)
        if self.kind == "grey":
            lut = _sample_table(bits, True, self.white_is_zero)
            outputs = [bytes((lut[v],)) for v in range(1 << bits)]
        else:
            outputs = [bytes((v,)) for v in range(1 << bits)]
        expand = _expander(bits, w, outputs)
        return b"".join(expand(r) for r in rows)
        raise Error(STATUS_REPORTED, "a pixel layout this module does not convert (flags %d, "
                    "%d bits per pixel)" % (self.flags, bits), section=self.index)

    def to_array(self, _stacklevel=4):
        """The pixels as a numpy array (numpy must be installed): H x W of
        bool (True for white) for bilevel, of uint8 for grey (0..255, 0 for
        black) and palette (indices), H x W x 3 of uint8 for RGB; top row
        first. A damaged image gives the rows before the damage (H is
        smaller than height), with a TruncatedImageWarning (strict: Error)."""
        import numpy as np
        rows = self._plain_rows(_stacklevel)
        h, w, bits = len(rows), self.width, self.bits_per_pixel
        raw = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(h, self.row_bytes) \
            if h else np.zeros((0, self.row_bytes), np.uint8)
        if self.kind == "rgb":
            return raw[:, :3 * w].reshape(h, w, 3).copy()
        if self.kind == "bilevel":
            bits_ = np.unpackbits(raw, axis=1)[:, :w].astype(bool)
            return ~bits_ if self.white_is_zero else bits_
        if self.kind in ("grey", "palette"):
            if bits == 8:
                values = raw[:, :w]
            elif 8 % bits == 0:
                shifts = np.arange(8 - bits, -1, -bits, dtype=np.uint8)
                values = ((raw[:, :, None] >> shifts) & ((1 << bits) - 1)).reshape(h, -1)[:, :w]
            else:
                unpacked = np.unpackbits(raw, axis=1)[:, :w * bits].reshape(h, w, bits)
                weights = (1 << np.arange(bits - 1, -1, -1)).astype(np.uint16)
                values = (unpacked * weights).sum(axis=2)
            lut = np.frombuffer(_sample_table(bits, self.kind == "grey", self.white_is_zero),
                                dtype=np.uint8)
            return lut[values]
        raise Error(STATUS_REPORTED, "a pixel layout this module does not convert (flags %d, "
                    "%d bits per pixel)" % (self.flags, bits), section=self.index)

    def __repr__(self):
        stream = self._stream
        what = repr(stream.name) if stream.name else "<bytes>"
        if self._header is None:
            return "<tjfilter.Section %d of %s: no header>" % (self.index, what)
        text = "%dx%d %s, %d bit%s per pixel, %dx%d dpi" % (
            self.width, self.height, self.kind, self.bits_per_pixel,
            "" if self.bits_per_pixel == 1 else "s", self.dpi[0], self.dpi[1])
        if self.palette is not None:
            text += ", %d colours" % len(self.palette)
        if self.bottom_up:
            text += ", bottom-up"
        return "<tjfilter.Section %d of %s: %s>" % (self.index, what, text)


def _expander(bits, width, outputs):
    """A function from a row to the bytes of its first width samples, each
    sample v giving outputs[v] (all of one length)."""
    size = len(outputs[0])
    if bits == 8 and size == 1:
        table = b"".join(outputs)
        return lambda row: row[:width].translate(table)
    if 8 % bits == 0:
        # Every byte holds 8 / bits whole samples: one lookup a byte.
        per = 8 // bits
        mask = (1 << bits) - 1
        table = [b"".join(outputs[(b >> (8 - bits * (i + 1))) & mask] for i in range(per))
                 for b in range(256)]
        used = (width + per - 1) // per
        return lambda row: b"".join(map(table.__getitem__, row[:used]))[:width * size]
    return lambda row: b"".join(outputs[v] for v in _samples(row, width, bits))


def _samples(row, width, bits):
    """The first width samples of bits each (most significant first)."""
    if bits == 8:
        return row[:width]
    total = len(row) * 8
    value = int.from_bytes(row, "big")
    mask = (1 << bits) - 1
    return [(value >> (total - (x + 1) * bits)) & mask for x in range(width)]


_tables = {}


def _sample_table(bits, grey, white_is_zero):
    """Sample value -> output byte: grey scaled to 0..255 with 0 for black,
    palette indices unchanged."""
    key = (bits, grey, white_is_zero)
    if key not in _tables:
        top = (1 << bits) - 1 if bits else 1
        out = []
        for v in range(256):
            v = min(v, top)
            if grey:
                if white_is_zero:
                    v = top - v
                v = (v * 255 + top // 2) // top
            out.append(v & 255)
        _tables[key] = bytes(out)
    return _tables[key]
