"""Read CDF (Common Data Format) files into numpy arrays.

    import cdfread
    with cdfread.open("ac_h2_sis_20101105_v06.cdf") as f:
        f.info            # the file's facts, as `cdfinfo --json` gives them
        f.attrs           # global attributes: name -> list of entry values
        list(f)           # variable names
        v = f["flux_He"]  # a Variable: v.shape, v.dtype, v.type, v.attrs
        v[:], v[3:10, 0]  # numpy arrays; only the blocks needed are decoded
        v.raw[...]        # the stored numbers of time variables

`cdfread.open` takes a path or the bytes of a file, and `threads=N`: the
threads a read decodes compressed blocks on (default: every processor the
process may use; 1 decodes on the calling thread alone), and
`image_memory=N`: the most bytes the decoded image of a whole-file-compressed
file may take to be kept in memory, decoded once at open (default: 256 MiB;
a larger image is decoded again as it is read). A Variable's shape is
(records, *dimensions that vary). A variable that does not vary by record
has one record (none if it has never been written). Times (CDF_EPOCH,
CDF_EPOCH16, CDF_TIME_TT2000) read as datetime64[ns], NaT for fill and pad
values (and a valid time outside datetime64[ns], years 1678 to 2261, as NaT
with a warning); `v.raw` reads them and its attributes as stored: float64 milliseconds (EPOCH), complex128
seconds + picoseconds j (EPOCH16), int64 nanoseconds (TT2000). Strings read
as str (UTF-8, invalid bytes replaced, trailing NULs and blanks removed),
through `v.raw` as bytes exactly as the reader returns them. A file that
cannot be read raises cdfread.Error, an OSError whose `status` is the
reader's status number and whose message names the file; a missing or
unreadable file sets `errno`, so `except FileNotFoundError` works. A File is
a read-only mapping of names to Variables (`in`, `get`, `items`, `values`).
Variables take numpy's indexing: integers, slices of any step, Ellipsis,
integer arrays and boolean masks, each read as few hyperslabs. Attributes
that cannot be read are left out with a warning naming them.

With xarray installed, `xarray.open_dataset(path, engine="cdfread")` opens a
file lazily (see cdfread.xarray_backend), and `cdfread.open_index(INDEX,
start, stop)` a time range of a data set through its index (the lines of
cdfspan or spanindex); `cdfread.files(INDEX, start, stop)` gives the files
alone (see cdfread.index).
"""

from collections.abc import Mapping

from cdfread._cdfread import Error, File, Variable, open
from cdfread.index import files, open_index

Mapping.register(File)

__all__ = ["Error", "File", "Variable", "files", "open", "open_index"]
__version__ = "@PROJECT_VERSION@"
