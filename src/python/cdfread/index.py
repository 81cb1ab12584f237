"""Reading a time range of a data set through its index.

An index is the text cdfspan, spanindex or the archive recipes write: one
line per file, "FIRST LAST  PATH  COUNT", the first and last time of the
file's Epoch cut to the second. It tells which files hold which times, so

    ds = cdfread.open_index("fgm.idx", "2016-03-03", "2016-03-05T12:00")

gives the xarray Dataset of that time range, and

    paths = cdfread.files("fgm.idx", "2016-03-03", "2016-03-05T12:00")

the files alone, for xarray.open_mfdataset or any other reader.

The rules:

- An index is one data set (as spangaps reads it). Of two lines of one path
  the later is used; lines that are not index lines are skipped; files whose
  times are fill (9999-12-31/23:59:59) or pad values (year 0) cover no time
  and are never chosen. Paths are used as the index writes them: a relative
  path is relative to the current directory.
- `start` and `stop` are times (numpy.datetime64, datetime, pandas Timestamp,
  or text: "2016-03-03", "2016-03-03T05:00:00", or cdfspan's
  "2016-03-03/05:00:00"), naive and in UTC, as the files' times are. The
  range holds both ends. A file is chosen when its line covers any of
  [start, stop]: from its first time to its last plus one second, since the
  index cuts times to the second.
- Versions, as the coverage tools read them: a file's version is the last
  "v" or "V" in its name that follows a "_", "-" or "." and is followed by
  digits, with the digits and dots after it ("_v01", "-V2", "_v4.18.1";
  dots only between digits). Two files are versions of one file when their
  paths are the same but for their versions (so they are in the same
  directory); versions are compared number by number (v4.18.1 above
  v4.18.0, v02 above v01, v1.10 above v1.9). Where several versions of a
  file cover the same time (their lines' spans, as above), the highest
  version only is used: the records of a lower version inside a higher
  version's span are left out; its others are kept. A name without a
  version is a file of its own.
- The chosen files are in the order of their first times (then their
  paths). Files of different names that cover the same time are all kept,
  in that order. A lower version that a higher one cuts in two is used as
  two pieces, each in its place in that order (by the time it starts), so
  that the records stay in time order.

open_index concatenates the files along the record dimension of their
"Epoch" variable (the time coordinate the xarray backend makes of it, see
cdfread.xarray_backend), lazily: the first file is opened for the layout
that every file of the data set is taken to share (the same variables,
types and dimensions but the record count, which each file's index line
gives), and each of the others is opened only when its values are read.
Files of which only part is used (those at the ends of the range, lower
versions) are opened to read their times and find the records in the range.
A file whose layout differs from the first's raises an error naming it when
it is read. Variables on another record dimension than Epoch's (another time
base, or "record" when Epoch is a time coordinate) cannot be concatenated
without opening every file and are left out: open such data sets with
files() and xarray.open_mfdataset. Variables that do not vary by record are
the first file's.

A range that no file covers gives an empty Dataset.
"""

import os
import re

import numpy as np

from cdfread._cdfread import open as open_file

_SECOND = np.timedelta64(1, "s")
_NS = np.timedelta64(1, "ns")
_VERSION = re.compile(r"[_.-][vV](\d+(?:\.\d+)*)")
_TIME = re.compile(r" *\d{1,4}-\d\d-\d\d/\d\d:\d\d:\d\d")


def _time(value):
    """A time as numpy.datetime64[ns]."""
    if isinstance(value, str):
        value = value.strip().replace("/", "T")
    try:
        t = np.datetime64(value, "ns")
    except (TypeError, ValueError) as e:
        raise ValueError(f"not a time: {value!r}") from e
    if np.isnat(t):
        raise ValueError(f"not a time: {value!r}")
    return t


def _line_time(text):
    """cdfspan's time text as datetime64[s]; None for fill and pad times."""
    text = text.strip()
    year = int(text[: text.index("-")])
    if year == 0 or text == "9999-12-31/23:59:59":
        return None
    return np.datetime64(f"{year:04d}{text[text.index('-'):]}".replace("/", "T"), "s")


def _read_index(index):
    """The lines of the index, as {path: (first, last, count)}, the later line
    of a path winning; fill and pad lines left out."""
    lines = {}
    with open(index, "rb") as f:
        for raw in f:
            text = os.fsdecode(raw.rstrip(b"\r\n"))
            first = _TIME.match(text)
            last = first and _TIME.match(text, first.end() + 1)
            if not last or text[first.end()] != " " or text[last.end() : last.end() + 2] != "  ":
                continue
            path, sep, count = text[last.end() + 2 :].rpartition("  ")
            if not sep or not path or not count.isdigit():
                continue
            lines.pop(path, None)  # the later line of a path goes last too
            try:
                a, b = _line_time(first.group()), _line_time(last.group())
            except ValueError:
                continue
            if a is None or b is None:
                continue
            lines[path] = (a.astype("M8[ns]"), (b + _SECOND).astype("M8[ns]"), int(count))
    return lines


def _version(path):
    """(the path around its version, the version as a tuple of numbers), or
    (path, None)."""
    found = None
    for found in _VERSION.finditer(path, path.rfind("/") + 1):
        pass
    if found is None:
        return path, None
    number = tuple(int(n) for n in found.group(1).split("."))
    return (path[: found.start()], path[found.end() :]), number


def _subtract(intervals, cut):
    """Half-open intervals [lo, hi) less the interval `cut`."""
    lo_c, hi_c = cut
    out = []
    for lo, hi in intervals:
        if hi <= lo_c or hi_c <= lo:
            out.append((lo, hi))
            continue
        if lo < lo_c:
            out.append((lo, lo_c))
        if hi_c < hi:
            out.append((hi_c, hi))
    return out


def _choose(index, start, stop):
    """The files used for [start, stop]: (path, its intervals of time used,
    whole, count) in order, `whole` when the file's whole span is used."""
    start, stop = _time(start), _time(stop)
    if stop < start:
        raise ValueError(f"the range ends ({stop}) before it starts ({start})")
    lines = _read_index(index)
    versions = {}
    for path, (a, b, _) in lines.items():
        base, number = _version(path)
        if number is not None:
            versions.setdefault(base, []).append((number, a, b))
    chosen = []
    for path, (a, b, count) in lines.items():
        if b <= start or stop < a:
            continue
        wanted = [(max(a, start), min(b, stop + _NS))]
        base, number = _version(path)
        if number is not None:
            for other, lo, hi in versions[base]:
                if other > number:
                    wanted = _subtract(wanted, (lo, hi))
        if wanted:
            whole = wanted == [(a, b)]
            chosen.append((a, path, wanted, whole, count))
    chosen.sort(key=lambda c: (c[0], os.fsencode(c[1])))
    return [(path, wanted, whole, count) for _, path, wanted, whole, count in chosen]


def files(index, start, stop):
    """The paths of the files of `index` that hold times of [start, stop], in
    time order, a lower version left out where a higher one covers the same
    time (see the module's rules). Nothing is opened but the index."""
    return [path for path, _, _, _ in _choose(index, start, stop)]


def _arrays():
    """The two lazy array classes of open_index, made once xarray is
    imported (the module itself does not need xarray)."""
    global _ARRAYS
    if _ARRAYS is not None:
        return _ARRAYS
    from xarray.backends import BackendArray
    from xarray.core import indexing

    from cdfread import xarray_backend as xb

    class Checked(xb.CdfBackendArray):
        """A variable of one file, whose shape is checked against the data
        set's layout when it is read."""

        def __init__(self, manager, name, shape, dtype, record_dropped, raw, path):
            super().__init__(manager, name, shape, dtype, record_dropped, raw, shape[0])
            self.path = path

        def _read(self, key):
            want = (1,) + self.shape if self.record_dropped else self.shape
            with self.manager.acquire_context(needs_lock=False) as f:
                shape = f[self.name].shape if self.name in f else None
            if shape != want:
                raise ValueError(
                    f"{self.path}: variable {self.name!r} is of shape {shape}, where its index"
                    f" line and the data set's first file make it {want}"
                )
            return super()._read(key)

    class Joined(BackendArray):
        """A variable of several files joined along the record axis, each
        file's part a range or a list of its records; a read opens only the
        files whose records it asks for."""

        def __init__(self, parts, dtype):
            self.parts = parts  # (Checked, records used: slice or index array)
            self.ends = np.cumsum([np.arange(p.shape[0])[rows].size for p, rows in parts])
            self.shape = (int(self.ends[-1]),) + tuple(parts[0][0].shape[1:])
            self.dtype = dtype

        def __getitem__(self, key):
            return xb.read_key(key, self.shape, self._read)

        def _read(self, key):
            """An outer key: integers, slices of any step and 1-D integer
            arrays, each on its own axis, with numpy's meaning."""
            first, rest = key[0], tuple(key[1:])
            wanted = np.arange(self.shape[0])[first]
            scalar = wanted.ndim == 0
            wanted = np.atleast_1d(wanted)
            shape = [wanted.size]
            for k, size in zip(rest, self.shape[1:]):
                if isinstance(k, slice):
                    shape.append(len(range(*k.indices(size))))
                elif not isinstance(k, (int, np.integer)):
                    shape.append(np.asarray(k).size)
            out = np.empty(shape, self.dtype)
            # Each file whose records are asked for is read once, in one
            # piece from the first record asked of it to the last (or as
            # the few runs the records make), its values then placed where
            # the key puts them: in any order, repeats included.
            part_of = np.searchsorted(self.ends, wanted, side="right")
            for k in np.unique(part_of):
                array, rows = self.parts[k]
                at = np.flatnonzero(part_of == k)
                local = wanted[at] - (self.ends[k - 1] if k > 0 else 0)
                records = np.arange(array.shape[0])[rows][local]
                records, back = np.unique(records, return_inverse=True)
                if records[-1] - records[0] + 1 == records.size:
                    records = slice(int(records[0]), int(records[-1]) + 1)
                out[at] = np.asarray(array[indexing.OuterIndexer((records,) + rest)])[back]
            return out[0] if scalar else out

    _ARRAYS = Checked, Joined
    return _ARRAYS


_ARRAYS = None


class _Layout:
    """The layout of a data set's files, taken from one of them: each
    variable on Epoch's record dimension or on none, with its shape, dimension
    names, type and attributes, as the xarray backend makes them."""

    def __init__(self, path, decoders):
        from cdfread import xarray_backend as xb

        raw_times = decoders.get("decode_times") is False
        masked = decoders.get("mask_and_scale") is not False
        with open_file(path) as f:
            var_attrs = {name: f[name].attrs for name in f}
            layout, self.coords = xb._layout(f, var_attrs)
            if "Epoch" not in layout or layout["Epoch"][2]:
                raise ValueError(f"{path}: no variable 'Epoch' that varies by record")
            self.dim = layout["Epoch"][1][0]
            self.vars = {}
            for name, (shape, dims, drop, _) in layout.items():
                if not drop and dims[0] != self.dim:
                    continue
                v = f[name]
                raw = raw_times and v.type in xb._TIME_TYPES
                dtype = v.raw.dtype if raw else v.dtype
                attrs = xb._attrs_of(v, var_attrs[name], raw_times)
                fill = attrs.get("FILLVAL")
                if dtype.kind == "f" and masked and isinstance(fill, (np.number, int, float)):
                    attrs["_FillValue"] = np.asarray(fill).astype(dtype)[()]
                self.vars[name] = (shape, dims, drop, dtype, attrs, raw)
            self.attrs = {k: xb._global(e) for k, e in f.attrs.items()}
            self.time_dtype = f["Epoch"].dtype

    def arrays(self, path, count):
        """The lazy arrays of the file at `path`, of `count` records, by
        variable name."""
        from xarray.backends import CachingFileManager

        from cdfread import xarray_backend as xb

        checked, _ = _arrays()
        manager = CachingFileManager(xb._open, path)
        arrays = {}
        for name, (shape, _, drop, dtype, _, raw) in self.vars.items():
            if not drop:
                shape = (count,) + tuple(shape[1:])
            arrays[name] = checked(manager, name, shape, dtype, drop, raw, path)
        return arrays

    def times(self, arrays):
        """The times of Epoch in the file of `arrays`, decoded whatever the
        decoders say, to choose its records by."""
        from xarray.core import indexing

        checked, _ = _arrays()
        epoch = arrays["Epoch"]
        if epoch.raw:
            epoch = checked(
                epoch.manager, "Epoch", epoch.shape, self.time_dtype, False, False, epoch.path
            )
        return np.asarray(epoch[indexing.BasicIndexer((slice(None),))])


def open_index(index, start, stop, **decoders):
    """The xarray Dataset of the files of `index` in [start, stop], read
    lazily and joined along the record dimension, "record", sliced to the
    range, a lower version left out where a higher one covers the same time
    (see the module's rules). "Epoch" is a coordinate along "record" that is
    not an index, so that no file is read to make one: ds.swap_dims(
    record="Epoch") makes it the index (reading every file's times).
    `decoders` are xarray's decoding options, as for xarray.open_dataset
    (mask_and_scale=False, ...)."""
    import xarray as xr
    from xarray import Variable, conventions
    from xarray.core import indexing

    chosen = _choose(index, start, stop)
    if not chosen:
        return xr.Dataset()
    layout = _Layout(chosen[0][0], decoders)
    parts = []  # (the start of the time the records are used for, arrays, records)
    for path, wanted, whole, count in chosen:
        arrays = layout.arrays(path, count)
        if whole:
            parts.append((wanted[0][0], arrays, slice(0, count)))
            continue
        times = layout.times(arrays)
        # A lower version that a higher one cuts is used in pieces, each in
        # its place in time.
        for lo, hi in wanted:
            rows = np.flatnonzero((times >= lo) & (times < hi))
            if rows.size == 0:
                continue
            if rows[-1] - rows[0] + 1 == rows.size:
                rows = slice(int(rows[0]), int(rows[-1]) + 1)
            parts.append((lo, arrays, rows))
    parts.sort(key=lambda part: part[0])  # stable: then in the files' order
    parts = [(arrays, rows) for _, arrays, rows in parts]
    if not parts:
        parts = [(layout.arrays(chosen[0][0], 0), slice(0, 0))]
    _, joined = _arrays()
    variables = {}
    for name, (shape, dims, drop, dtype, attrs, _) in layout.vars.items():
        if drop:
            data = parts[0][0][name]
        else:
            dims = ("record",) + tuple(dims[1:])
            pieces = [(arrays[name], rows) for arrays, rows in parts]
            data = joined(pieces, dtype)
        variables[name] = Variable(dims, indexing.LazilyIndexedArray(data), attrs)
    variables, attrs, coords = conventions.decode_cf_variables(variables, layout.attrs, **decoders)
    coords = (coords | layout.coords | {"Epoch"}).intersection(variables)
    return xr.Dataset(variables, attrs=attrs).set_coords(coords)
