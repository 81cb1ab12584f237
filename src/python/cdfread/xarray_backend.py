"""The xarray backend of cdfread: xarray.open_dataset(path, engine="cdfread").

Every variable is read lazily, through an xarray BackendArray whose basic
indexing (integers and slices) is one hyperslab read of cdfread, so only the
blocks holding the values asked for are decoded. The arrays pickle as the
file's path and reopen the file in each process that reads them, so
xarray.open_mfdataset(paths, engine="cdfread", parallel=True) works on a dask
cluster of worker processes.

Each variable keeps its attributes (cdfread's Variable.attrs); global
attributes become the dataset's, a single entry as its value, several as a
list. A numeric FILLVAL is also set as _FillValue, so that xarray masks the
fill values (mask_and_scale=False keeps them). Times are datetime64[ns]
already, NaT for fill and pad values.

Dimensions are named by these rules:

- A variable that varies by record has a record dimension, named after the
  variable its DEPEND_0 attribute names when that variable exists, varies by
  record, is one-dimensional and has as many records; the variable DEPEND_0
  names is thereby the time coordinate, its own dimension named after it.
  Otherwise the record dimension is "record".
- A variable that does not vary by record has no record dimension (unless it
  has no record at all: then "record", of length 0).
- The other dimensions (those that vary, counted from 1) are named after the
  variable DEPEND_1, DEPEND_2 or DEPEND_3 names when that variable is one
  value per index of a dimension of the same size (it does not vary by
  record and has one dimension); such a variable becomes a coordinate named
  after itself. Otherwise the dimension i is "dim<i>".
- A generic name ("record", "dim1", ...) that would have different lengths in
  one file gets the length appended wherever it is used ("dim1_8"), so that
  every name has one length.
"""

import os

import numpy as np
from xarray import Dataset, Variable, conventions
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager
from xarray.core import indexing

import cdfread

# The first four bytes of a CDF: version 3, versions 2.6 and 2.7, versions
# 2.0 to 2.5.
_MAGIC = (b"\xcd\xf3\x00\x01", b"\xcd\xf2\x60\x02", b"\x00\x00\xff\xff")


def _open(path, mode=None):
    """Opens the file for a CachingFileManager, in whichever process reads.
    An unpickled manager passes a `mode`, which is always reading here."""
    del mode
    return cdfread.open(path)


class CdfBackendArray(BackendArray):
    """One variable of a file, read on demand."""

    def __init__(self, manager, name, shape, dtype, record_dropped):
        self.manager = manager
        self.name = name
        self.shape = shape
        self.dtype = dtype
        # A variable that does not vary by record shows its one record only.
        self.record_dropped = record_dropped

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.BASIC, self._read
        )

    def _read(self, key):
        if self.record_dropped:
            key = (0,) + tuple(key)
        with self.manager.acquire_context(needs_lock=False) as f:
            return np.asarray(f[self.name][key])


def _name(value):
    return value if isinstance(value, str) and value else None


def _layout(f, attrs):
    """Each variable's xarray shape and dimension names, by the rules above;
    `attrs` holds each variable's attributes."""
    shapes = {}
    for name in f:
        v = f[name]
        drop = not v.record_varies and v.shape[0] == 1
        shapes[name] = (v, v.shape[1:] if drop else v.shape, drop)

    def time_of(name):
        """The variable DEPEND_0 names, if it qualifies."""
        v, shape, _ = shapes[name]
        t = _name(attrs[name].get("DEPEND_0"))
        if t is None or t not in shapes:
            return None
        tv, tshape, _ = shapes[t]
        if tv.record_varies and len(tshape) == 1 and tshape[0] == shape[0]:
            return t
        return None

    def support_of(name, i, size):
        """The variable DEPEND_i names, if it qualifies for a dimension of size."""
        t = _name(attrs[name].get(f"DEPEND_{i}"))
        if t is None or t not in shapes:
            return None
        tv, tshape, _ = shapes[t]
        if not tv.record_varies and tshape == (size,):
            return t
        return None

    dims = {}
    times = set()
    supports = set()
    for name, (v, shape, drop) in shapes.items():
        names = []
        at = 0
        if not drop:
            t = time_of(name) if v.record_varies else None
            if t is not None:
                times.add(t)
            names.append(t)
            at = 1
        for i, size in enumerate(shape[at:], start=1):
            s = support_of(name, i, size) if i <= 3 else None
            if s is not None:
                supports.add(s)
            names.append(s)
        dims[name] = names
    # Generic names where no rule named the dimension; a time or support
    # variable names its own dimension.
    generic = {}
    for name, names in dims.items():
        v, shape, drop = shapes[name]
        for k, n in enumerate(names):
            if n is not None:
                continue
            first = k == 0 and not drop
            if name in (times if first else supports) and len(shape) == 1:
                names[k] = name
            else:
                names[k] = ("record",) if first else (f"dim{k + 1 if drop else k}",)
                generic.setdefault(names[k][0], set()).add(shape[k])
    for name, names in dims.items():
        shape = shapes[name][1]
        for k, n in enumerate(names):
            if isinstance(n, tuple):
                base = n[0]
                names[k] = base if len(generic[base]) == 1 else f"{base}_{shape[k]}"
    return {name: (shapes[name][1], tuple(dims[name]), shapes[name][2]) for name in shapes}


def _with_fill(v, attrs):
    """The attributes, with a numeric FILLVAL as _FillValue too."""
    attrs = dict(attrs)
    fill = attrs.get("FILLVAL")
    numeric = v.dtype.kind in "iuf"
    if numeric and isinstance(fill, (np.number, int, float)):
        attrs["_FillValue"] = np.asarray(fill).astype(v.dtype)[()]
    return attrs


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
        path = os.fspath(filename_or_obj)
        manager = CachingFileManager(_open, path)
        try:
            f = manager.acquire()
            if isinstance(drop_variables, str):
                drop_variables = [drop_variables]
            dropped = set(drop_variables or ())
            var_attrs = {name: f[name].attrs for name in f}
            variables = {}
            for name, (shape, dims, drop) in _layout(f, var_attrs).items():
                if name in dropped:
                    continue
                v = f[name]
                data = CdfBackendArray(manager, name, shape, v.dtype, drop)
                variables[name] = Variable(
                    dims, indexing.LazilyIndexedArray(data), _with_fill(v, var_attrs[name])
                )
            attrs = {k: (e[0] if len(e) == 1 else e) for k, e in f.attrs.items()}
            variables, attrs, coord_names = conventions.decode_cf_variables(
                variables, attrs, drop_variables=drop_variables, **decoders
            )
        except BaseException:
            manager.close()
            raise
        ds = Dataset(variables, attrs=attrs)
        ds = ds.set_coords(coord_names.intersection(variables))
        ds.set_close(manager.close)
        return ds
