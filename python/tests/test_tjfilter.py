"""Tests of the tjfilter Python module: rows against tjconvert's output for
every sample kind, positions on the same and on new streams, failures and
their statuses, threads, and the conventions of the module's objects.

Run by CTest with PYTHONPATH naming python/, TJFILTER_LIBRARY the built
filter, TJCONVERT the built tjconvert, TJ_SAMPLES the samples folder and
TJ_TEST_TMPDIR a scratch folder."""

import io
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import unittest

import tjfilter

SAMPLES = os.environ.get("TJ_SAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "samples"))
TJCONVERT = os.environ.get("TJCONVERT", "tjconvert")
SCRATCH = None
FILES = {}  # kind -> path


def tiff(width, height, bits, spp, photometric, pixels, tags=(), compression=1):
    """A little-endian TIFF of one strip (uncompressed unless the Compression
    value says otherwise), written here."""
    entries = [(256, 3, [width]), (257, 3, [height]), (258, 3, [bits] * spp), (259, 3, [compression]),
               (262, 3, [photometric]), (277, 3, [spp]), (278, 3, [height])]
    entries += list(tags)
    entries.append((279, 4, [len(pixels)]))
    entries.append((273, 4, [0]))  # the strip offset, set below
    entries.sort()
    count = len(entries)
    ifd_size = 2 + 12 * count + 4
    extra = bytearray()
    data_at = 8 + ifd_size
    body = []
    values_at = data_at
    packed = []
    for tag, kind, values in entries:
        size = {3: 2, 4: 4}[kind]
        raw = b"".join(struct.pack("<H" if size == 2 else "<I", v) for v in values)
        packed.append((tag, kind, len(values), raw))
    # Long value lists go after the directory, then the strip.
    for tag, kind, n, raw in packed:
        if len(raw) > 4:
            values_at += len(raw)
    strip_at = values_at
    offset = data_at
    ifd = bytearray(struct.pack("<H", count))
    for tag, kind, n, raw in packed:
        if tag == 273:
            raw = struct.pack("<I", strip_at)
        if len(raw) > 4:
            ifd += struct.pack("<HHII", tag, kind, n, offset)
            extra += raw
            offset += len(raw)
        else:
            ifd += struct.pack("<HHI", tag, kind, n) + raw.ljust(4, b"\0")
    ifd += b"\0\0\0\0"
    return b"II*\0" + struct.pack("<I", 8) + bytes(ifd) + bytes(extra) + bytes(pixels)


def made_fixtures():
    """TIFF kinds the samples lack: bottom-up rows, CMYK, RGB with an extra
    sample, 4- and 6-bit grey (one white-is-zero), bilevel RGB, 8-bit palette."""
    w, h = 13, 5
    grey4 = bytes(((x * 3 + y) & 15) << 4 | ((x * 5 + y) & 15) for y in range(h) for x in range(7))
    grey6 = bytes((y * 37 + x * 11) & 255 for y in range(h) for x in range(10))  # 13*6 bits = 10 bytes
    cmyk = bytes((x * 20 + c * 60 + y) & 255 for y in range(h) for x in range(w) for c in range(4))
    rgba = bytes((x * 19 + c * 70 + y * 3) & 255 for y in range(h) for x in range(w) for c in range(4))
    rgb1 = bytes((0xA5 ^ (y * 17 + x)) & 255 for y in range(h) for x in range(5))  # 13*3 bits = 5 bytes
    pal8 = bytes((x * 7 + y * 13) & 255 for y in range(h) for x in range(w))
    colour_map = [(i * 257) for i in range(256)] + [((255 - i) * 257) for i in range(256)] + \
        [((i * 3) & 255) * 257 for i in range(256)]
    grey8 = bytes((x * 19 + y * 40) & 255 for y in range(h) for x in range(w))
    return {
        "grey-bottom-up": tiff(w, h, 8, 1, 1, grey8, [(274, 3, [4])]),
        "cmyk": tiff(w, h, 8, 4, 5, cmyk),
        "rgb-extra-sample": tiff(w, h, 8, 4, 2, rgba, [(338, 3, [2])]),
        "grey-4-bit": tiff(w, h, 4, 1, 1, grey4),
        "grey-6-bit-white-is-zero": tiff(w, h, 6, 1, 0, grey6),
        "bilevel-rgb": tiff(w, h, 1, 3, 2, rgb1),
        "palette-8-bit": tiff(w, h, 8, 1, 3, pal8, [(320, 3, colour_map)]),
    }


def setUpModule():
    global SCRATCH
    base = os.environ.get("TJ_TEST_TMPDIR") or None
    if base:
        os.makedirs(base, exist_ok=True)
    SCRATCH = tempfile.mkdtemp(prefix="python-", dir=base)
    for name in sorted(os.listdir(SAMPLES)):
        FILES[name] = os.path.join(SAMPLES, name)
    for name, data in made_fixtures().items():
        path = os.path.join(SCRATCH, name + ".tif")
        with open(path, "wb") as f:
            f.write(data)
        FILES[name] = path
    # libtiff's tiffcp, as a black box, gives the compressions the samples lack.
    if shutil.which("tiffcp"):
        variants = [("fax-t4-1d", "fax-page.tif", ["-c", "g3"]),
                    ("fax-t4-2d", "fax-page.tif", ["-c", "g3:2d"]),
                    ("fax-t6-tiffcp", "fax-page.tif", ["-c", "g4"]),
                    ("fax-lzw", "fax-page.tif", ["-c", "lzw", "-r", "16"]),
                    ("fax-uncompressed", "fax-page.tif", ["-c", "none"]),
                    ("lzw-predictor", "multi-image.tif", ["-c", "lzw:2", "-r", "8"]),
                    ("packbits-big-endian", "multi-image.tif", ["-c", "packbits", "-B"]),
                    ("jpeg-in-tiff", "multi-image.tif", ["-c", "jpeg", "-r", "16"]),
                    ("deflate-predictor", "multi-image.tif", ["-c", "zip:2", "-r", "8"])]
        for name, source, args in variants:
            path = os.path.join(SCRATCH, name + ".tif")
            subprocess.run(["tiffcp"] + args + [os.path.join(SAMPLES, source), path],
                           check=True, capture_output=True)
            FILES[name] = path


def tearDownModule():
    shutil.rmtree(SCRATCH, ignore_errors=True)


# ---- tjconvert's output -------------------------------------------------------

def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"(P[456])\s+(\d+)\s+(\d+)\s" + rb"(?:(\d+)\s)?", data)
    magic, w, h = m.group(1), int(m.group(2)), int(m.group(3))
    if magic == b"P4":
        m = re.match(rb"P4\s+\d+\s+\d+\s", data)
    return magic.decode(), w, h, data[m.end():]


_converted = {}


def tjconvert_sections(path):
    """tjconvert --format pnm's files for each section: {index: (magic, w, h, bytes)}."""
    if path not in _converted:
        out = tempfile.mkdtemp(dir=SCRATCH)
        subprocess.run([TJCONVERT, "--quiet", "--format", "pnm", "-o", out, path],
                       capture_output=True)
        stem = os.path.splitext(os.path.basename(path))[0]
        found = {}
        for name in os.listdir(out):
            m = re.match(re.escape(stem) + r"-(\d+)\.p[bgp]m$", name)
            if m:
                found[int(m.group(1)) - 1] = read_pnm(os.path.join(out, name))
        _converted[path] = found
    return _converted[path]


def samples_of(row, width, bits):
    text = "".join("{:08b}".format(b) for b in row)
    return [int(text[x * bits:(x + 1) * bits], 2) for x in range(width)]


def pnm_from_rows(section, rows):
    """What tjconvert writes for rows as the filter delivered them."""
    w, bits = section.width, section.bits_per_pixel
    rows = rows[::-1] if section.bottom_up else rows
    if section.kind == "bilevel":
        n = (w + 7) // 8  # PBM has 1 for black; the rows 1 for white unless white-is-zero
        return b"".join(r[:n] if section.white_is_zero else bytes(255 - b for b in r[:n])
                        for r in rows)
    if section.kind == "grey":
        top = (1 << bits) - 1
        out = bytearray()
        for r in rows:
            for v in samples_of(r, w, bits):
                v = top - v if section.white_is_zero else v
                out.append((v * 255 + top // 2) // top)
        return bytes(out)
    if section.kind == "palette":
        out = bytearray()
        for r in rows:
            for v in samples_of(r, w, bits):
                out += bytes(section.palette[v]) if v < len(section.palette) else b"\0\0\0"
        return bytes(out)
    return b"".join(r[:3 * w] for r in rows)


def pnm_from_plain(section, data):
    """What tjconvert writes for tobytes()'s layout."""
    if section.kind == "bilevel":
        return bytes(255 - b for b in data)
    if section.mode == "P":  # indices; the PPM holds their colours
        colours = section.getpalette()
        return b"".join(bytes(colours[3 * v:3 * v + 3]) if 3 * v < len(colours) else b"\0\0\0"
                        for v in data)
    return data


# ---- the tests -------------------------------------------------------------------------

class RowsAgainstTjconvert(unittest.TestCase):
    """Every section of every kind, read three ways (rows one by one, all
    rows at once, numpy), equals what tjconvert writes."""

    def test_every_kind(self):
        self.assertGreaterEqual(len(FILES), 10)
        for kind, path in sorted(FILES.items()):
            with self.subTest(kind=kind):
                expected = tjconvert_sections(path)
                self.assertTrue(expected, "tjconvert converted nothing")
                with tjfilter.open(path) as stream:
                    sections = list(stream)
                    self.assertEqual(len(stream), len(expected))
                    for section in sections:
                        magic, w, h, pixels = expected[section.index]
                        self.assertEqual((section.width, section.height), (w, h))
                        rows = list(section.rows())
                        self.assertEqual(len(rows), h)
                        self.assertTrue(all(len(r) == section.row_bytes for r in rows))
                        self.assertEqual(pnm_from_rows(section, rows), pixels, "rows()")
                        self.assertEqual(pnm_from_plain(section, section.tobytes()), pixels,
                                         "tobytes()")
                        self.check_array(section, magic, pixels)

    def check_array(self, section, magic, pixels):
        try:
            import numpy as np
        except ImportError:
            return
        a = section.to_array()
        w, h = section.size
        if section.kind == "rgb":
            self.assertEqual(a.shape, (h, w, 3))
            self.assertEqual(a.tobytes(), pixels)
        elif section.kind == "bilevel":
            self.assertEqual((a.shape, a.dtype), ((h, w), np.bool_))
            expected = np.unpackbits(np.frombuffer(pixels, np.uint8).reshape(h, -1), axis=1)[:, :w]
            self.assertTrue((a == (expected == 0)).all())
        elif section.kind == "palette":
            self.assertEqual(a.shape, (h, w))
            colours = np.array(section.palette, dtype=np.uint8)[a]
            self.assertEqual(colours.tobytes(), pixels)
        else:
            self.assertEqual((a.shape, a.dtype), ((h, w), np.uint8))
            self.assertEqual(a.tobytes(), pixels)

    def test_sources_and_type(self):
        path = FILES["multi-image.tif"]
        with open(path, "rb") as f:
            data = f.read()
        want = [s.tobytes() for s in tjfilter.open(path)]
        for source in (data, bytearray(data), memoryview(data), io.BytesIO(data)):
            with self.subTest(source=type(source).__name__):
                with tjfilter.open(source, type="tiff") as stream:
                    self.assertEqual([s.tobytes() for s in stream], want)
        with tjfilter.open(FILES["preview.eps"], type=tjfilter.TIFF_BEHIND_HEADER) as stream:
            self.assertEqual(stream[0].size, (64, 48))

    def test_header_fields(self):
        with tjfilter.open(FILES["multi-image.tif"]) as stream:
            rgb, palette, grey = list(stream)
        self.assertEqual((rgb.kind, rgb.bits_per_pixel, rgb.dpi, rgb.palette), ("rgb", 24, (96, 96), None))
        self.assertEqual((palette.kind, palette.bits_per_pixel, len(palette.palette)), ("palette", 4, 16))
        self.assertEqual(palette.palette[1], (16, 239, 48))
        self.assertEqual((grey.kind, grey.mode, grey.dpi), ("grey", "L", (72, 72)))
        with tjfilter.open(FILES["fax-page.tif"]) as stream:
            fax = stream[0]
            self.assertEqual((fax.kind, fax.mode, fax.dpi, fax.white_is_zero), ("bilevel", "1", (200, 200), True))
        with tjfilter.open(FILES["grey-bottom-up"]) as stream:
            self.assertTrue(stream[0].bottom_up)


class Previews(unittest.TestCase):
    """open(..., reduce=N) delivers sections at 1/N of their size."""

    def test_reduce(self):
        for name in ("photo.jpg", "fax-page.tif"):
            if name not in FILES:
                continue
            with self.subTest(name=name):
                with tjfilter.open(FILES[name]) as full, tjfilter.open(FILES[name], reduce=4) as small:
                    a, b = full.next_section(), small.next_section()
                    self.assertEqual((b.width, b.height), ((a.width + 3) // 4, (a.height + 3) // 4))
                    self.assertEqual(len(list(b.rows())), b.height)
        with self.assertRaises(ValueError):
            tjfilter.open(b"II*\0", reduce=3)


class BigTiffPast4GiB(unittest.TestCase):
    """The module gives the filter its 64-bit seek: a BigTIFF whose directory
    and strip lie past 4 GiB (a sparse file) decodes."""

    def test_directory_and_strip_past_4_gib(self):
        gib = 1 << 30
        ifd, strip = 5 * gib, 6 * gib
        rows = [bytes((3 * x + 7 * y) & 0xFF for x in range(12)) for y in range(5)]
        entries = [(256, 4, 1, 12), (257, 4, 1, 5), (258, 3, 1, 8), (259, 3, 1, 1),
                   (262, 3, 1, 1), (273, 16, 1, strip), (277, 3, 1, 1), (278, 4, 1, 5),
                   (279, 16, 1, 60)]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "far.tif")
            with open(path, "wb") as f:
                f.write(b"II" + struct.pack("<HHHQ", 43, 8, 0, ifd))
                f.seek(ifd)
                f.write(struct.pack("<Q", len(entries)))
                for tag, kind, count, value in entries:
                    f.write(struct.pack("<HHQQ", tag, kind, count, value))
                f.write(struct.pack("<Q", 0))
                f.seek(strip)
                f.write(b"".join(rows))
            with tjfilter.open(path) as stream:
                section = stream.next_section()
                self.assertIsNotNone(section)
                self.assertEqual(list(section.rows()), rows)


class Positions(unittest.TestCase):
    """save_position() positions lead back to the same rows, on the same stream and on
    new streams of the same file, in a shuffled order."""

    KINDS = ["fax-page.tif", "multi-image.tif", "photo.jpg", "grey.jpg", "preview.eps",
             "progressive.jpg", "ycck.jpg",
             "fax-t4-2d", "fax-t6-tiffcp", "lzw-predictor", "jpeg-in-tiff", "grey-bottom-up"]

    def first_pass(self, stream, every):
        rows, taken = {}, []
        section = stream.next_section()
        while section is not None:
            got = rows[section.index] = []
            while True:
                if len(got) % every == 0:
                    taken.append((stream.save_position(), section.index, len(got)))
                row = stream.read_row()
                if row is None:
                    break
                got.append(row)
            taken.append((stream.save_position(), section.index, len(got)))  # after the last row
            section = stream.next_section()
        return rows, taken

    def check_from(self, stream, rows, index, row, what):
        if stream.current is not None:
            self.assertEqual(stream.current.index, index, what)
        else:  # after a section's last row, a new stream knows no header of it
            self.assertEqual(row, len(rows[index]), what)
        self.assertEqual(stream.row, row, what)
        got = []
        while True:
            r = stream.read_row()
            if r is None:
                break
            got.append(r)
        self.assertEqual(got, rows[index][row:], what)
        following = stream.next_section()
        if index + 1 in rows:
            self.assertEqual(following.index, index + 1, what)
            self.assertEqual(stream.read_row(), rows[index + 1][0], what)
        else:
            self.assertIsNone(following, what)

    def test_positions(self):
        for kind in self.KINDS:
            if kind not in FILES:
                continue
            path = FILES[kind]
            with self.subTest(kind=kind), tjfilter.open(path) as stream:
                rows, taken = self.first_pass(stream, 7)
                random.Random(5).shuffle(taken)
                for position, index, row in taken[:40]:
                    self.assertIsInstance(position, bytes)
                    stream.return_to(position)
                    self.check_from(stream, rows, index, row, "same stream, row %d" % row)
                with open(path, "rb") as f:
                    data = f.read()
                for position, index, row in taken[:12]:
                    with tjfilter.open(data) as fresh:
                        fresh.return_to(position)
                        if fresh.current is not None:
                            self.assertEqual(fresh.current.size, stream.section(index).size)
                        self.check_from(fresh, rows, index, row, "new stream, row %d" % row)

    def test_start_and_interleaved_readers(self):
        with tjfilter.open(FILES["multi-image.tif"]) as stream:
            start = stream.save_position()
            first = stream.read_row()
            rgb, palette, grey = list(stream)
            # Two row iterators and the stream's own reading take turns.
            a, b = rgb.rows(), grey.rows()
            pairs = [(next(a), next(b)) for _ in range(5)]
            stream.return_to(start)
            self.assertEqual(stream.read_row(), first)
            self.assertEqual([next(a) for _ in range(3)], list(rgb.rows())[5:8])
            self.assertEqual(pairs[4][1], list(grey.rows())[4])

    def test_jpeg_start_with_a_live_iterator(self):
        """A return to the start of a JFIF file while a row iterator is live
        opens the stream again on its own file handle; both readers go on."""
        for kind in ("photo.jpg", "grey.jpg"):
            with self.subTest(kind=kind), tjfilter.open(FILES[kind]) as stream:
                start = stream.save_position()
                image = stream[0]
                rows = image.rows()
                first = [next(rows) for _ in range(5)]
                stream.return_to(start)
                self.assertEqual(stream.read_row(), first[0])
                self.assertEqual(next(rows), list(image.rows())[5])

    def test_bad_positions(self):
        with tjfilter.open(FILES["multi-image.tif"]) as stream, tjfilter.open(FILES["photo.jpg"]) as jpeg:
            stream.read_row()
            good = stream.save_position()
            for bad in (b"", b"TJFP", good[:-1], good + b"\0", good[:30] + bytes([good[30] ^ 1]) + good[31:]):
                with self.assertRaises(ValueError):
                    stream.return_to(bad)
            with self.assertRaises(ValueError):
                jpeg.return_to(good)  # a TIFF position on a JFIF stream
            stream.return_to(good)

    def test_positions_of_another_file(self):
        """A position of another file of the same type leads where it leads or
        fails; either way the stream reads its own sections after it."""
        with tjfilter.open(FILES["fax-page.tif"]) as fax:
            fax.read_row()
            foreign = fax.save_position()
        path = FILES["multi-image.tif"]
        want = [s.tobytes() for s in tjfilter.open(path)]
        with tjfilter.open(path) as stream:
            list(stream)
            try:
                stream.return_to(foreign)
                stream.read_row()
            except (tjfilter.Error, ValueError):
                pass
            self.assertEqual([s.tobytes() for s in stream], want)


class Failures(unittest.TestCase):
    """Failures raise Error with the filter's status and text, after the
    rows before the fault; never a crash, never a silent success."""

    def test_compression_not_read(self):
        jpeg2000 = tiff(8, 2, 8, 1, 1, bytes(16), compression=34712)  # JPEG 2000: not read
        with tjfilter.open(jpeg2000) as stream:
            section = stream[0]
            with self.assertRaises(tjfilter.Error) as caught:
                list(section.rows())
        e = caught.exception
        self.assertEqual((e.status, e.section, e.row, e.host), (8, 0, 0, False))
        self.assertIn("compression not read", e.text)
        self.assertIn("status 8", str(e))

    def test_host_options(self):
        lzw = FILES.get("lzw-predictor")
        if lzw:
            with tjfilter.open(lzw, refuse_lzw=True) as stream:
                with self.assertRaises(tjfilter.RefusedError) as caught:
                    list(stream)
            self.assertEqual(caught.exception.status, -270)
            self.assertIn("refused", caught.exception.text)
            with tjfilter.open(lzw) as stream:
                self.assertEqual(len(list(stream)), 2)
        with self.assertRaises(tjfilter.RefusedError):
            tjfilter.open(FILES["photo.jpg"], refuse_jfif=True)
        with tjfilter.open(FILES["photo.jpg"], refuse_lzw=True) as stream:
            self.assertEqual(stream[0].kind, "rgb")

    def test_not_an_image(self):
        for data in (b"", b"hello, world", b"II*\0\xff\xff\xff\x7f", b"MM\0*\0\0\0\x08\0\0"):
            with self.subTest(data=data):
                with self.assertRaises(tjfilter.Error) as caught:
                    with tjfilter.open(data) as stream:
                        list(stream)
                self.assertNotEqual(caught.exception.status, 0)
        with self.assertRaises(tjfilter.Error) as caught:
            tjfilter.open(b"\xff\xd8\xff\xd9", type="jfif")
        self.assertEqual(caught.exception.status, -2)

    def test_truncated_files(self):
        """Files cut short: an Error after rows equal to the whole file's
        (after every row of a coarser picture, for damaged progressive
        scans)."""
        for kind in ("photo.jpg", "grey.jpg", "progressive.jpg", "multi-image.tif", "lzw-predictor",
                     "fax-t6-tiffcp",
                     "packbits-big-endian", "jpeg-in-tiff"):
            if kind not in FILES:
                continue
            with open(FILES[kind], "rb") as f:
                data = f.read()
            whole = [list(s.rows()) for s in tjfilter.open(data)]
            for cut in (len(data) // 5, len(data) // 2, len(data) * 4 // 5):
                with self.subTest(kind=kind, cut=cut):
                    got = []
                    with self.assertRaises(tjfilter.Error) as caught:
                        with tjfilter.open(data[:cut]) as stream:
                            for section in stream:
                                got.append([])
                                for row in section.rows():
                                    got[-1].append(row)
                    e = caught.exception
                    self.assertNotEqual(e.status, 0)
                    self.assertTrue(e.text)
                    if e.keeps_rows:
                        self.assertEqual(len(got[-1]), len(whole[len(got) - 1]), "every row")
                        continue
                    # (The row the file ends in may be delivered in part.)
                    for index, rows in enumerate(got):
                        self.assertEqual(rows[:-1], whole[index][:max(len(rows) - 1, 0)], "rows before the fault")
                    if got and e.row is not None:
                        self.assertEqual(e.row, len(got[-1]))

    def test_cut_fax_page(self):
        """A fax page cut inside its coded data, its directory before it:
        Error 1004 at the first row of the strip the cut reaches, the rows
        before it exact; reading on gives the rest of the page, with the
        same Error at the first row of every later strip (all lie beyond
        the end)."""
        with open(FILES["fax-page.tif"], "rb") as f:
            data = f.read()
        order = "<" if data[:2] == b"II" else ">"
        ifd = struct.unpack(order + "I", data[4:8])[0]
        tags = {}
        for i in range(struct.unpack(order + "H", data[ifd:ifd + 2])[0]):
            tag, kind, count, value = struct.unpack(order + "HHII", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
            if kind == 3 and count == 1:
                value &= 0xFFFF if order == "<" else 0xFFFFFFFF
                if order == ">":
                    value >>= 16
            tags[tag] = (kind, count, value)
        def values(tag):
            kind, count, value = tags[tag]
            if count == 1:
                return [value]
            size = 2 if kind == 3 else 4
            return list(struct.unpack(order + ("H" if size == 2 else "I") * count, data[value:value + size * count]))
        offsets, counts, rps = values(273), values(279), values(278)[0]
        self.assertLess(ifd, offsets[0])
        whole = list(tjfilter.open(data)[0].rows())
        strip = len(offsets) // 2
        cut = offsets[strip] + counts[strip] // 2
        with tjfilter.open(data[:cut]) as stream:
            got = []
            with self.assertRaises(tjfilter.Error) as caught:
                for row in stream[0].rows():
                    got.append(row)
        e = caught.exception
        self.assertEqual((e.status, e.row), (1004, strip * rps))
        self.assertIn("cut short by the end of the file", e.text)
        self.assertEqual(got, whole[:strip * rps])
        with tjfilter.open(data[:cut]) as stream:
            rows, errors = [], []
            while True:
                try:
                    row = stream.read_row()
                except tjfilter.Error as later:
                    errors.append((later.status, later.row))
                    continue
                if row is None:
                    break
                rows.append(row)
        self.assertEqual(len(rows), len(whole))
        self.assertEqual(rows[:strip * rps], whole[:strip * rps])
        self.assertEqual(errors, [(1004, k * rps) for k in range(strip, len(offsets))])

    def test_file_object_errors_propagate(self):
        class Failing(io.BytesIO):
            def readinto(self, b):
                raise OSError("disk on fire")
        with open(FILES["multi-image.tif"], "rb") as f:
            data = f.read()
        with self.assertRaises(OSError):
            with tjfilter.open(Failing(data)) as stream:
                list(stream)

    def test_closed_stream(self):
        stream = tjfilter.open(FILES["grey.jpg"])
        section = stream[0]
        stream.close()
        self.assertTrue(stream.closed)
        for op in (stream.save_position, stream.read_row, section.tobytes, lambda: list(section.rows())):
            with self.assertRaises(ValueError):
                op()
        stream.close()


class Threads(unittest.TestCase):
    """Streams decode at once in threads, each with its own host options."""

    def test_parallel_streams(self):
        kinds = sorted(FILES)
        lzw = ("lzw-predictor", "fax-lzw")
        want = {k: [s.tobytes() for s in tjfilter.open(FILES[k])] for k in kinds if k not in lzw}
        errors = []

        def work(kind, refuse):
            try:
                for _ in range(3):
                    with tjfilter.open(FILES[kind], refuse_lzw=refuse) as stream:
                        if kind in lzw:
                            try:
                                list(stream)
                                ok = not refuse
                            except tjfilter.RefusedError:
                                ok = refuse
                            if not ok:
                                errors.append("%s refuse_lzw=%s" % (kind, refuse))
                        elif [s.tobytes() for s in stream] != want[kind]:
                            errors.append(kind)
            except Exception as e:  # reported below
                errors.append("%s: %r" % (kind, e))

        threads = [threading.Thread(target=work, args=(k, i % 2 == 0))
                   for i, k in enumerate(kinds * 2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])


class Conventions(unittest.TestCase):

    def test_len_repr_and_indexing(self):
        with tjfilter.open(FILES["multi-image.tif"]) as stream:
            # Counted at the open, from the sections' set-up.
            self.assertEqual((len(stream), stream.section_count, stream.n_frames), (3, 3, 3))
            self.assertIn("multi-image.tif", repr(stream))
            self.assertIn("TIFF", repr(stream))
            self.assertEqual(stream[2].kind, "grey")
            stream[2].tobytes()
            self.assertEqual(len(stream), 3)
            self.assertEqual(stream[-1].index, 2)
            self.assertIsNone(stream.section(3))
            with self.assertRaises(IndexError):
                stream[3]
            self.assertIn("3 sections", repr(stream))
            self.assertRegex(repr(stream[1]), r"Section 1 of .*40x30 palette, 4 bits per pixel, 96x96 dpi, 16 colours")
            self.assertIs(stream[0], stream[0])
        self.assertIn("closed", repr(stream))

    def test_section_before_the_ones_read(self):
        with tjfilter.open(FILES["multi-image.tif"]) as stream:
            grey = stream[2]
            last = grey.tobytes()
            self.assertEqual(stream[0].kind, "rgb")   # back to the start
            self.assertEqual(grey.tobytes(), last)

    def test_readme_example(self):
        try:
            import PIL  # noqa: F401
        except ImportError:
            self.skipTest("Pillow not installed")
        readme = os.path.join(SAMPLES, "..", "README.md")
        with open(readme) as f:
            text = f.read()
        block = re.search(r"```python\n(.*?)```", text, re.S)
        self.assertIsNotNone(block, "README has no Python example")
        work = tempfile.mkdtemp(dir=SCRATCH)
        for name in ("multi-image.tif", "fax-page.tif", "photo.jpg"):
            shutil.copy(FILES[name], work)
        shutil.copy(FILES["multi-image.tif"], os.path.join(work, "scan.tif"))
        here = os.getcwd()
        os.chdir(work)
        try:
            exec(compile(block.group(1), "README.md", "exec"), {})
        finally:
            os.chdir(here)
        from PIL import Image
        made = sorted(n for n in os.listdir(work) if n.endswith(".png"))
        self.assertEqual(made, ["scan-1.png", "scan-2.png", "scan-3.png"])
        with tjfilter.open(os.path.join(work, "scan.tif")) as stream:
            for n, section in enumerate(stream, 1):
                image = Image.open(os.path.join(work, "scan-%d.png" % n))
                self.assertEqual((image.mode, image.size), (section.mode, section.size))
                self.assertEqual(image.tobytes(), section.tobytes())


class PillowConventions(unittest.TestCase):
    """Pillow's names where they fit: n_frames, seek(k)/tell(), format,
    info, mode "P", getpalette(), numpy.asarray(), tjfilter.Error an
    OSError, __version__."""

    def test_frames(self):
        with tjfilter.open(FILES["multi-image.tif"]) as stream:
            self.assertEqual((stream.n_frames, stream.is_animated, stream.tell()), (3, True, 0))
            self.assertEqual((stream.format, stream.size, stream.mode), ("TIFF", (96, 72), "RGB"))
            stream.seek(2)
            self.assertEqual((stream.tell(), stream.size, stream.mode), (2, (96, 64), "L"))
            self.assertEqual(stream.tobytes(), stream[2].tobytes())
            for past in (3, -1):
                with self.assertRaises(EOFError):
                    stream.seek(past)
            self.assertEqual(stream.tell(), 2)
            with self.assertRaisesRegex(TypeError, "return_to"):
                stream.seek(stream.save_position())
        with tjfilter.open(FILES["photo.jpg"]) as jpeg:
            self.assertEqual((jpeg.format, jpeg.n_frames, jpeg.is_animated), ("JPEG", 1, False))
            self.assertEqual(jpeg.info["compression"], "jpeg")
        with tjfilter.open(FILES["preview.eps"]) as eps:
            self.assertEqual(eps.format_description, "TIFF behind an EPS header")
        self.assertRegex(tjfilter.__version__, r"^\d+\.\d+\.\d+$")
        self.assertTrue(issubclass(tjfilter.Error, OSError))

    def test_sections_numbered_as_tjconvert_numbers_them_less_one(self):
        path = FILES["multi-image.tif"]
        out = tempfile.mkdtemp(dir=SCRATCH)
        subprocess.run([TJCONVERT, "-q", "--section", "2", "--format", "ppm", "-o", out + "/two.ppm", path],
                       check=True)
        with tjfilter.open(path) as stream:
            stream.seek(1)
            section = stream[stream.tell()]
            colours = section.getpalette()
            pixels = b"".join(bytes(colours[3 * v:3 * v + 3]) for v in section.tobytes())
        self.assertEqual(read_pnm(out + "/two.ppm")[3], pixels)

    def test_info_palette_and_arrays(self):
        with tjfilter.open(FILES["multi-image.tif"]) as stream:
            rgb, palette, grey = stream
            self.assertEqual(rgb.info, {"dpi": (96, 96), "resolution": (96, 96), "compression": "packbits",
                                        "photometric": 2})
            self.assertEqual((palette.mode, palette.info["photometric"]), ("P", 3))
            self.assertEqual(palette.getpalette()[3:6], list(palette.palette[1]))
            self.assertEqual(len(palette.tobytes()), 40 * 30)
            self.assertIsNone(grey.getpalette())
            if "lzw-predictor" in FILES:
                with tjfilter.open(FILES["lzw-predictor"]) as lzw:
                    self.assertEqual(lzw[0].info["compression"], "tiff_lzw")
            try:
                import numpy as np
            except ImportError:
                return
            for section in (rgb, palette, grey):
                self.assertTrue((np.asarray(section) == section.to_array()).all())
            stream.seek(1)
            self.assertTrue((np.asarray(stream) == palette.to_array()).all())
            self.assertEqual(np.asarray(grey, dtype=np.float32).dtype, np.float32)
        with tjfilter.open(named_page(b"first page")) as stream:
            self.assertEqual(stream.info["page_name"], "first page")


def named_page(name):
    """An 8x2 grey TIFF whose PageName (285, ASCII) is name."""
    value = name + b"\0"
    entries = [(256, 3, 1, 8), (257, 3, 1, 2), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, 2), (279, 4, 1, 16), (285, 2, len(value), 0)]
    ifd_size = 2 + 12 * len(entries) + 4
    name_at = 8 + ifd_size
    strip_at = name_at + len(value)
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, kind, count, v in entries:
        if tag == 273:
            v = strip_at
        if tag == 285:
            v = name_at
        out += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", v, 0) if kind == 3 else struct.pack("<I", v))
    out += b"\0\0\0\0" + value + bytes(range(16))
    return bytes(out)


class Damaged(unittest.TestCase):
    """A damaged image gives the rows before the damage (as many as
    tjconvert writes for it) with a TruncatedImageWarning; strict=True
    raises; a refused image raises whatever the mode."""

    def cut_files(self):
        with open(FILES["fax-page.tif"], "rb") as f:
            fax = f.read()
        with open(FILES["photo.jpg"], "rb") as f:
            photo = f.read()
        yield "fax cut in its strips", fax[:len(fax) // 2]
        yield "JPEG cut in its scan", photo[:len(photo) // 2]

    def test_rows_before_the_damage_with_a_warning(self):
        for what, data in self.cut_files():
            with self.subTest(what):
                path = os.path.join(tempfile.mkdtemp(dir=SCRATCH), "cut")
                with open(path, "wb") as f:
                    f.write(data)
                out = path + ".pnm"
                run = subprocess.run([TJCONVERT, "-q", "-o", out, path], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("damaged at row", run.stderr)
                _, _, kept, _ = read_pnm(out)
                with tjfilter.open(data) as stream:
                    section = stream[0]
                    with self.assertWarns(tjfilter.TruncatedImageWarning) as caught:
                        partial = section.tobytes()
                    self.assertEqual(caught.warning.error.row, kept)
                    self.assertEqual(caught.filename, __file__)
                    row_size = len(partial) // kept
                    self.assertEqual(len(partial), row_size * kept)
                    self.assertLess(kept, section.height)
                with tjfilter.open(data, strict=True) as stream:
                    with self.assertRaises(tjfilter.Error) as raised:
                        stream[0].tobytes()
                    self.assertEqual(raised.exception.row, kept)
                try:
                    import numpy as np
                except ImportError:
                    continue
                with tjfilter.open(data) as stream:
                    with self.assertWarns(tjfilter.TruncatedImageWarning) as caught:
                        array = np.asarray(stream[0])
                    self.assertEqual(caught.filename, __file__)
                    self.assertEqual(array.shape[0], kept)

    def test_damaged_progressive_scans_keep_every_row(self):
        with open(FILES["progressive.jpg"], "rb") as f:
            data = f.read()
        with tjfilter.open(data[:len(data) * 2 // 3]) as stream:
            section = stream[0]
            with self.assertWarns(tjfilter.TruncatedImageWarning) as caught:
                pixels = section.tobytes()
            self.assertEqual(caught.warning.error.status, 4005)
            self.assertEqual(len(pixels), section.width * section.height * 3)

    def test_refused_images_raise(self):
        unknown = tiff(8, 2, 8, 1, 1, bytes(16), compression=12345)  # a compression no one defines
        with tjfilter.open(unknown) as stream:
            with self.assertRaises(tjfilter.Error) as caught:
                stream[0].tobytes()
        self.assertEqual(caught.exception.status, 8)


# ---- fax colours by PhotometricInterpretation ----------------------------------

def white_pixels_1(section):
    """The section's pixels as a list of rows of booleans (True for white)."""
    data = section.tobytes()
    w, h = section.width, section.height
    n = (w + 7) // 8
    return [[bool(data[y * n + x // 8] >> (7 - x % 8) & 1) for x in range(w)] for y in range(h)]


def white_pixels_rgb(section):
    data = section.tobytes()
    w, h = section.width, section.height
    return [[data[3 * (y * w + x)] >= 128 for x in range(w)] for y in range(h)]


class FaxPhotometric(unittest.TestCase):
    """Fax pages of both PhotometricInterpretation values, written by Pillow
    (its Group 3 and 4 writer) and by tiffcp: the module shows them as
    libtiff's tiff2rgba does, PhotometricInterpretation applied to the
    decoded bits (the host option it sets by default); with
    fax_photometric=False the code colours stay absolute (a white run is
    white)."""

    def fax_files(self):
        try:
            from PIL import Image
        except ImportError:
            self.skipTest("Pillow is not installed")
        if not (shutil.which("tiffcp") and shutil.which("tiffset") and shutil.which("tiff2rgba")):
            self.skipTest("libtiff's tools are not installed")
        w, h = 97, 41
        page = Image.new("1", (w, h), 1)
        for y in range(h):
            for x in range(w):
                if (x // 7 + y // 5) % 3 == 0 or (10 < x < 30 and 12 < y < 20):
                    page.putpixel((x, y), 0)
        files = []
        for compression in ("group4", "group3"):
            path = os.path.join(SCRATCH, "pillow-%s.tif" % compression)
            page.save(path, compression=compression)
            files.append(path)
        for args in (["-c", "g4"], ["-c", "g3:2d"], ["-c", "g3"]):
            path = os.path.join(SCRATCH, "tiffcp-fax-%s.tif" % args[1].replace(":", "-"))
            subprocess.run(["tiffcp"] + args + [FILES["fax-page.tif"], path], check=True,
                           capture_output=True)
            files.append(path)
        # Each with the other PhotometricInterpretation too.
        out = []
        for path in files:
            for photometric in (0, 1):
                copy = path[:-4] + "-photometric-%d.tif" % photometric
                shutil.copyfile(path, copy)
                subprocess.run(["tiffset", "-s", "262", str(photometric), copy], check=True,
                               capture_output=True)
                out.append((copy, photometric))
        return out

    def test_pages_show_as_tiff2rgba_shows_them(self):
        files = self.fax_files()
        for path, photometric in files:
            with self.subTest(file=os.path.basename(path)):
                rgba = path[:-4] + "-rgba.tif"
                subprocess.run(["tiff2rgba", "-c", "none", "-n", path, rgba], check=True,
                               capture_output=True)
                with tjfilter.open(rgba) as stream:
                    libtiff = white_pixels_rgb(stream[0])
                with tjfilter.open(path) as stream:
                    shown = white_pixels_1(stream[0])
                self.assertEqual(shown, libtiff)
                with tjfilter.open(path, fax_photometric=False) as stream:
                    absolute = white_pixels_1(stream[0])
                if photometric == 0:
                    self.assertEqual(absolute, libtiff)
                else:
                    self.assertEqual(absolute, [[not p for p in row] for row in libtiff])


if __name__ == "__main__":
    unittest.main()
