"""The xarray backend of cdfread: xarray.open_dataset(path, engine="cdfread").

`path` may also be the bytes of a file or a file-like object open for
binary reading (read whole). Every variable is read lazily, through an
xarray BackendArray: integers, slices of any step (negative ones
included), integer arrays and boolean masks along any dimension are read
as few hyperslabs of cdfread, so only the blocks holding the values asked
for are decoded. The arrays pickle as the file's path (or bytes) and reopen
the file in each process that reads them, so
xarray.open_mfdataset(paths, engine="cdfread", parallel=True) works on a
dask cluster of worker processes.

Values. Each variable keeps its attributes (cdfread's Variable.attrs);
global attributes become the dataset's, a single entry as its value,
several as a list. Attributes that cannot be read are left out with a
warning naming them; the variables still read.

- Float variables: a FILLVAL that the type can hold is also set as
  _FillValue, so xarray masks the fill values as NaN.
- Integer variables keep their integer type and every stored value; a
  FILLVAL that the type can hold (a whole number within its range) goes to
  the variable's encoding as _FillValue, so that to_netcdf stores it.
- A FILLVAL the variable's type cannot hold (-1e31 on a CDF_UINT2 flag
  variable) masks nothing: it stays in the attributes, with a warning
  naming the variable.
- mask_and_scale=False keeps every stored number.
- Times read as datetime64[ns]: NaT for fill and pad values, and NaT with
  one warning per variable for a valid time outside datetime64[ns] (years
  1678 to 2261), never a clamped value. decode_times=False gives the stored
  numbers instead (EPOCH float64 milliseconds, EPOCH16 complex128 seconds +
  picoseconds j, TT2000 int64 nanoseconds), attributes included. With
  decoded times, time-typed attributes (VALIDMIN, VALIDMAX, FILLVAL,
  SCALEMIN, SCALEMAX...) are ISO 8601 text, which to_netcdf can store.

The ISTP structure:

- Record dimension: a variable that varies by record has one, named after
  the variable its DEPEND_0 names when that variable exists, varies by
  record, is one-dimensional and has at least as many records; that
  variable is a coordinate, its own dimension named after it. Otherwise the
  record dimension is "record". A variable that does not vary by record has
  none (unless it has no record at all: then "record", of length 0).
- Padding: a variable with fewer records than its DEPEND_0 variable (none
  at all included) is padded to that length with its pad value, as the
  reader returns records that are not written (NaN or NaT where masked).
- Axis i (the dimensions that vary, counted from 1) of a variable is
  described by its DEPEND_i and LABL_PTR_i variables:
  - DEPEND_i naming a variable of one value per index (it does not vary by
    record and has one dimension of that size) names the dimension and is
    its coordinate;
  - LABL_PTR_i naming such a variable (the labels of the components) is a
    coordinate on that dimension, and names it when there is no such
    DEPEND_i; one naming a variable of another shape (3 labels for an axis
    of 2048) labels nothing, with a warning naming both, and that variable
    stays a plain one unless it labels another axis rightly;
  - DEPEND_i naming a table with one row per record (it varies by record,
    on the same record dimension, with one dimension of that size: the
    energy table of a particle spectrum) is a 2-D coordinate on the record
    dimension and that axis; the axis is then named "<table>_dim1" unless a
    LABL_PTR_i or the table's own attributes name it.
  The variables so described become coordinates, whatever their VAR_TYPE
  (metadata or support_data); DELTA_PLUS_VAR, DELTA_MINUS_VAR, VAR_TYPE
  and every other attribute stay in each variable's attributes.
- One axis, one name: every variable an axis is linked to (through DEPEND_i
  or LABL_PTR_i) uses the same dimension name for it. An axis no variable
  describes is "dim<i>"; a generic name ("record", "dim1"...) that would
  have different lengths in one file gets the length appended wherever it
  is used ("dim1_8"), so that no name has two lengths; a name that would
  occur twice in one variable gets "_<i>" appended the second time.
"""

import os
import warnings

import numpy as np
from xarray import Dataset, Variable, conventions
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager
from xarray.core import indexing

import cdfread
from cdfread import _indexing

# The first four bytes of a CDF: version 3, versions 2.6 and 2.7, versions
# 2.0 to 2.5.
_MAGIC = (b"\xcd\xf3\x00\x01", b"\xcd\xf2\x60\x02", b"\x00\x00\xff\xff")


def read_key(key, shape, read):
    """The values of an xarray indexer of any kind on an array of `shape`,
    read through read(outer key): a tuple of integers, slices of any step
    and 1-D integer arrays, each on its own axis, with numpy's meaning.
    Basic and outer keys are read as they are, never handed to xarray's
    slice decomposition (which in xarray 2023.01 gives wrong values for a
    negative step from a negative start); a vectorized key is read as the
    outer block of every index it names, from which numpy picks the points."""
    if not isinstance(key, indexing.VectorizedIndexer):
        return read(key.tuple)
    outer, local = [], []
    for k, size in zip(key.tuple, shape):
        if isinstance(k, slice):
            outer.append(k)
            local.append(slice(None))
        else:
            k = np.where(k < 0, k + size, k)
            unique = np.unique(k)
            outer.append(unique)
            local.append(np.searchsorted(unique, k))
    block = read(tuple(outer))
    return indexing.NumpyIndexingAdapter(block)[indexing.VectorizedIndexer(tuple(local))]


class CdfBackendArray(BackendArray):
    """One variable of a file, read on demand. `shape` is its xarray shape:
    without the record axis of a variable that does not vary by record
    (`record_dropped`), with `records` of them padded where the record
    dimension is longer than what the variable holds."""

    def __init__(self, manager, name, shape, dtype, record_dropped, raw, records):
        self.manager = manager
        self.name = name
        self.shape = shape
        self.dtype = dtype
        self.record_dropped = record_dropped
        self.raw = raw
        self.records = records

    def __getitem__(self, key):
        return read_key(key, self.shape, self._read)

    def _read(self, key):
        key = tuple(key)
        with self.manager.acquire_context(needs_lock=False) as f:
            v = f[self.name].raw if self.raw else f[self.name]
            if self.record_dropped:
                return _indexing.getitem(v, (0,) + key, outer=True)
            if self.records == self.shape[0]:
                return _indexing.getitem(v, key, outer=True)
            # Records past those written read as the pad value.
            rows = np.arange(self.shape[0])[key[0]]
            scalar = rows.ndim == 0
            rows = np.atleast_1d(rows)
            rest = key[1:]
            held = rows < self.records
            part = _indexing.getitem(v, (rows[held],) + rest, outer=True)
            out = np.empty((rows.size,) + part.shape[1:], dtype=part.dtype)
            out[held] = part
            out[~held] = v.pad
            return out[0] if scalar else out


def _name(value):
    return value.strip() if isinstance(value, str) and value.strip() else None


class _Axes:
    """Axis slots (variable, axis) joined where variables describe the same
    axis, each group named by its best candidate."""

    def __init__(self):
        self.parent = {}
        self.best = {}

    def find(self, slot):
        self.parent.setdefault(slot, slot)
        while self.parent[slot] != slot:
            self.parent[slot] = self.parent[self.parent[slot]]
            slot = self.parent[slot]
        return slot

    def join(self, a, b):
        a, b = self.find(a), self.find(b)
        if a != b:
            self.parent[b] = a
            if b in self.best:
                self.offer(a, *self.best.pop(b))

    def offer(self, slot, rank, name):
        """A candidate name; the lowest rank wins, then the first offered."""
        root = self.find(slot)
        if root not in self.best or rank < self.best[root][0]:
            self.best[root] = (rank, name)

    def name(self, slot):
        best = self.best.get(self.find(slot))
        return best[1] if best else None


def _layout(f, attrs):
    """Each variable's xarray shape, dimension names, whether its record
    axis is dropped and its records held, and the names of the coordinates,
    by the rules above; `attrs` holds each variable's attributes."""
    shapes = {}
    for name in f:
        v = f[name]
        drop = not v.record_varies and v.shape[0] == 1
        shapes[name] = (v, v.shape[1:] if drop else v.shape, drop)

    def time_of(name):
        """The variable DEPEND_0 names, if it qualifies."""
        v, shape, drop = shapes[name]
        t = _name(attrs[name].get("DEPEND_0"))
        if drop or not v.record_varies or t is None or t not in shapes:
            return None
        tv, tshape, _ = shapes[t]
        if tv.record_varies and len(tshape) == 1 and tshape[0] >= shape[0]:
            return t
        return None

    times = {name: time_of(name) for name in shapes}

    def record_length(name):
        t = times[name]
        return shapes[t][1][0] if t is not None else shapes[name][1][0]

    def one_per_index(d, size):
        """Whether d is a variable of one value per index of an axis of size."""
        if d is None or d not in shapes:
            return False
        dv, dshape, _ = shapes[d]
        return not dv.record_varies and dshape == (size,)

    def per_record(d, name, size):
        """Whether d is a table of one row per record of name's records."""
        if d is None or d not in shapes or d == name:
            return False
        dv, dshape, ddrop = shapes[d]
        return (dv.record_varies and not ddrop and len(dshape) == 2 and dshape[1] == size
                and times[d] == times[name] and record_length(d) == record_length(name))

    axes = _Axes()
    coords = set(t for t in times.values() if t is not None)
    # The non-record axes of each variable: (xarray axis, axis number i).
    def described(name):
        v, shape, drop = shapes[name]
        first = 0 if drop else 1
        return [(k, k - first + 1) for k in range(first, len(shape))]

    for name in shapes:
        shape = shapes[name][1]
        for k, i in described(name):
            size = shape[k]
            d = _name(attrs[name].get(f"DEPEND_{i}"))
            label = _name(attrs[name].get(f"LABL_PTR_{i}"))
            slot = (name, k)
            if one_per_index(d, size):
                axes.offer((d, 0), 0, d)
                axes.join(slot, (d, 0))
                coords.add(d)
            if one_per_index(label, size):
                axes.offer((label, 0), 1, label)
                axes.join(slot, (label, 0))
                coords.add(label)
            elif label is not None and label in shapes and shapes[label][1][-1:] != (size,):
                warnings.warn(
                    f"{f.name}: {name}: LABL_PTR_{i} names {label}, of shape "
                    f"{shapes[label][1]}, which does not label axis {i} of length {size}: "
                    f"not used as its labels", stacklevel=3)
            if per_record(d, name, size):
                axes.offer((d, 1), 2, f"{d}_dim1")
                axes.join(slot, (d, 1))
                coords.add(d)

    dims = {}
    generic = {}
    for name, (v, shape, drop) in shapes.items():
        names = []
        for k in range(len(shape)):
            n = None
            if k == 0 and not drop:
                n = times[name]
                if n is None and name in coords and len(shape) == 1 and v.record_varies:
                    n = name  # a time variable names its own dimension
                if n is None:
                    n = ("record",)
            else:
                n = axes.name((name, k)) or (f"dim{k + 1 if drop else k}",)
            if isinstance(n, tuple):
                generic.setdefault(n[0], set()).add(shape[k] if k or drop else record_length(name))
            names.append(n)
        dims[name] = names
    out = {}
    for name, names in dims.items():
        v, shape, drop = shapes[name]
        length = record_length(name) if not drop else None
        full = tuple(length if (k == 0 and not drop) else size for k, size in enumerate(shape))
        final = []
        for k, n in enumerate(names):
            if isinstance(n, tuple):
                n = n[0] if len(generic[n[0]]) == 1 else f"{n[0]}_{full[k]}"
            if n in final:
                n = f"{n}_{k if drop else k}"
            final.append(n)
        records = v.shape[0]
        out[name] = (full, tuple(final), drop, records)
    return out, coords


_TIME_TYPES = ("CDF_EPOCH", "CDF_EPOCH16", "CDF_TIME_TT2000")


def _time_text(value, raw, type_name):
    """A time attribute entry as ISO 8601 text: from its datetime64 value, or
    where that is NaT from the stored number."""
    if isinstance(value, np.ndarray):
        return [_time_text(a, b, type_name) for a, b in zip(value, raw)]
    if not np.isnat(value):
        return str(value)
    if type_name == "CDF_EPOCH":
        if raw == -1e31:
            return "9999-12-31T23:59:59.999"
        if raw > 0 and np.isfinite(raw):
            return str(np.datetime64("0000-01-01T00:00:00.000") + np.timedelta64(int(raw), "ms"))
    elif type_name == "CDF_EPOCH16":
        if raw.real == -1e31:
            return "9999-12-31T23:59:59.999999999999"
        if raw.real > 0 and np.isfinite(raw.real):
            t = np.datetime64("0000-01-01T00:00:00") + np.timedelta64(int(raw.real), "s")
            return f"{t}.{int(raw.imag):012d}"
    elif raw == np.iinfo(np.int64).min:
        return "9999-12-31T23:59:59.999999999"
    return "NaT"


def _attrs_of(v, attrs, raw):
    """A variable's attributes with time entries as text, or as the stored
    numbers where `raw`."""
    attrs = dict(attrs)
    stored = None
    for key, value in attrs.items():
        if isinstance(value, (np.datetime64, np.ndarray)) and np.asarray(value).dtype.kind == "M":
            if stored is None:
                stored = v.raw.attrs
            attrs[key] = stored[key] if raw else _time_text(value, stored[key], _entry_type(stored[key]))
    return attrs


def _entry_type(stored):
    kind = np.asarray(stored).dtype.kind
    return {"f": "CDF_EPOCH", "c": "CDF_EPOCH16"}.get(kind, "CDF_TIME_TT2000")


def _text_of_times(x):
    """datetime64 values as ISO 8601 text (a list of them for an array)."""
    if isinstance(x, np.datetime64):
        return str(x)
    if isinstance(x, np.ndarray) and x.dtype.kind == "M":
        return [str(t) for t in x]
    return x


def _global(entries):
    """A global attribute's value: its one entry, or the list of its
    entries; times as text, and entries of mixed kinds (numbers, arrays,
    text) each as its text, so that netCDF can store the list."""
    e = [_text_of_times(x) for x in entries]
    if len(e) == 1:
        return e[0]
    numbers = all(np.ndim(x) == 0 and not isinstance(x, (str, bytes)) for x in e)
    if numbers or all(isinstance(x, str) for x in e):
        return e
    return [x if isinstance(x, str) else str(np.asarray(x).tolist()) for x in e]


def _fill_fits(fill, dtype):
    """Whether a FILLVAL is a value of the variable's type."""
    try:
        value = np.asarray(fill)
    except (TypeError, ValueError):
        return False
    if value.ndim != 0 or value.dtype.kind not in "iuf":
        return False
    if dtype.kind == "f":
        cast = value.astype(dtype)
        return bool(np.isfinite(cast)) or not np.isfinite(value)
    if value.dtype.kind == "f" and (not np.isfinite(value) or value != np.floor(value)):
        return False
    info = np.iinfo(dtype)
    return info.min <= int(value) <= info.max


def _open(source, mode=None):
    """Opens the file for a CachingFileManager, in whichever process reads.
    An unpickled manager passes a `mode`, which is always reading here."""
    del mode
    return cdfread.open(source)


class CdfBackendEntrypoint(BackendEntrypoint):
    """xarray.open_dataset(path, engine="cdfread"): a CDF file, read lazily."""

    description = "Open CDF (Common Data Format) files with cdfread"
    open_dataset_parameters = (
        "filename_or_obj",
        "mask_and_scale",
        "decode_times",
        "concat_characters",
        "decode_coords",
        "drop_variables",
        "use_cftime",
        "decode_timedelta",
    )

    def guess_can_open(self, filename_or_obj):
        if isinstance(filename_or_obj, (bytes, bytearray, memoryview)):
            return bytes(filename_or_obj[:4]) in _MAGIC
        if hasattr(filename_or_obj, "read"):
            try:  # the first bytes, read and given back
                at = filename_or_obj.tell()
                head = filename_or_obj.read(4)
                filename_or_obj.seek(at)
            except (OSError, AttributeError, ValueError):
                return False
            return head in _MAGIC
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if path.lower().endswith(".cdf"):
            return True
        try:
            with open(path, "rb") as f:
                return f.read(4) in _MAGIC
        except OSError:
            return False

    def open_dataset(self, filename_or_obj, *, drop_variables=None, **decoders):
        """Opens the file; `decoders` are xarray's CF decoding options."""
        if isinstance(filename_or_obj, (bytearray, memoryview)):
            source = bytes(filename_or_obj)
        elif isinstance(filename_or_obj, bytes):
            source = filename_or_obj
        elif hasattr(filename_or_obj, "read"):
            if hasattr(filename_or_obj, "seek"):
                filename_or_obj.seek(0)
            source = filename_or_obj.read()
        else:
            source = os.fspath(filename_or_obj)
        manager = CachingFileManager(_open, source)
        raw_times = decoders.get("decode_times") is False
        masked = decoders.get("mask_and_scale") is not False
        try:
            f = manager.acquire()
            if isinstance(drop_variables, str):
                drop_variables = [drop_variables]
            dropped = set(drop_variables or ())
            var_attrs = {name: f[name].attrs for name in f}
            layout, coords = _layout(f, var_attrs)
            variables = {}
            encodings = {}
            for name, (shape, dims, drop, records) in layout.items():
                if name in dropped:
                    continue
                v = f[name]
                time = v.type in _TIME_TYPES
                raw = time and raw_times
                dtype = v.raw.dtype if raw else v.dtype
                attrs = _attrs_of(v, var_attrs[name], raw_times)
                fill = attrs.get("FILLVAL")
                if dtype.kind in "iuf" and fill is not None and not isinstance(fill, str):
                    if not _fill_fits(fill, dtype):
                        warnings.warn(
                            f"{f.name}: {name}: FILLVAL {fill!r} is not a value of its type "
                            f"{v.type}: nothing masked", stacklevel=2)
                    elif dtype.kind == "f" and masked:
                        attrs["_FillValue"] = np.asarray(fill).astype(dtype)[()]
                    elif dtype.kind in "iu":
                        encodings[name] = np.asarray(fill).astype(dtype)[()]
                data = CdfBackendArray(manager, name, shape, dtype, drop, raw, records)
                variables[name] = Variable(dims, indexing.LazilyIndexedArray(data), attrs)
            attrs = {k: _global(e) for k, e in f.attrs.items()}
            variables, attrs, coord_names = conventions.decode_cf_variables(
                variables, attrs, drop_variables=drop_variables, **decoders
            )
            for name, fill in encodings.items():
                if masked and name in variables:
                    variables[name].encoding["_FillValue"] = fill
        except BaseException:
            manager.close()
            raise
        ds = Dataset(variables, attrs=attrs)
        ds = ds.set_coords((coord_names | coords).intersection(variables))
        ds.set_close(manager.close)
        return ds
