"""cdfread from Python: values, slices, times, attributes and errors, checked
against the listings the standard library wrote for the test files."""

import collections.abc
import errno
import os
import pathlib
import shlex
import threading

import numpy as np
import pytest

import cdfread

DATA = pathlib.Path(os.environ["CDF_TEST_DATA"])
REAL = pathlib.Path(os.environ.get("CDF_REAL_DATA", "/nonexistent"))

TYPE_NAMES = {1: "CDF_INT1", 2: "CDF_INT2", 4: "CDF_INT4", 8: "CDF_INT8", 11: "CDF_UINT1",
              12: "CDF_UINT2", 14: "CDF_UINT4", 21: "CDF_REAL4", 22: "CDF_REAL8",
              31: "CDF_EPOCH", 32: "CDF_EPOCH16", 33: "CDF_TIME_TT2000", 41: "CDF_BYTE",
              44: "CDF_FLOAT", 45: "CDF_DOUBLE", 51: "CDF_CHAR", 52: "CDF_UCHAR"}


def listing(folder):
    """The lines of a VALUES listing, split as the shell splits them (the
    values may be quoted strings with blanks)."""
    path = folder / "VALUES"
    if not path.exists():
        pytest.skip(f"no {path}")
    return [shlex.split(line, posix=False) for line in path.read_text().splitlines() if line]


def listed_text(v, value):
    """A value read through .raw, written as the listing writes it."""
    if v.type in ("CDF_CHAR", "CDF_UCHAR"):
        return '"' + value.decode("latin-1") + '"'
    if v.type == "CDF_EPOCH16":
        return "%.17g,%.17g" % (value.real, value.imag)
    if v.type in ("CDF_REAL4", "CDF_FLOAT"):
        return "%.9g" % value
    if v.dtype.kind == "f":
        return "%.17g" % value
    return str(value)


@pytest.mark.parametrize("folder", [DATA, REAL], ids=["fixtures", "real"])
def test_values_match_the_listing(folder):
    files = {}
    for fields in listing(folder):
        name, kind = fields[0], fields[1]
        if kind == "open-failed":
            if name == "Mixed.Cdf":  # the standard library cannot open "x.Cdf"; ours finds it
                continue
            with pytest.raises(cdfread.Error) as e:
                cdfread.open(folder / name)
            assert e.value.status == int(fields[2])
            continue
        if name not in files:
            files[name] = cdfread.open(folder / name)
        f = files[name]
        var, code, elems, dims, max_rec, first, last = fields[2:9]
        v = f[var]
        facts = next(x for x in f.info["variables"] if x["name"] == var)
        where = f"{name} {var}"
        assert v.type == TYPE_NAMES[int(code)], where
        assert (facts["kind"], facts["elements"]) == (kind, int(elems)), where
        assert "[" + ",".join(map(str, facts["dims"])) + "]" == dims, where
        assert facts["records"] == int(max_rec) + 1, where
        varying = [n for n, vary in zip(facts["dims"], facts["dim_variances"]) if vary]
        records = int(max_rec) + 1 if v.record_varies else min(int(max_rec) + 1, 1)
        assert v.shape == (records, *varying), where
        if int(max_rec) < 0:
            continue
        # Element 0 of record 0 and of the last record; a record number past
        # the one record of a variable that does not vary reads record 0.
        rest = (0,) * (v.ndim - 1)
        last_rec = int(max_rec) if v.record_varies else 0
        for rec, text in ((0, first), (last_rec, last)):
            text = text.removesuffix("(1001)")  # a virtual record: the pad value
            assert listed_text(v.raw, v.raw[(rec, *rest)]) == text, where
            if v.dtype.kind in "iuf":
                assert v[(rec, *rest)] == v.raw[(rec, *rest)]
            elif v.dtype.kind == "U":
                assert v[(rec, *rest)] == text[1:-1].rstrip(" ")
    for f in files.values():
        f.close()


def cdfspan_lines():
    """(file, first, last, count) of each line cdfspan prints for the fixtures."""
    out = []
    for line in (DATA / "EXPECTED").read_text().splitlines():
        if line.startswith("stdout: "):
            first, last, name, count = line[len("stdout: "):].rsplit(None, 3)
            out.append((name, first.strip(), last, int(count)))
    return out


def as_text(t):
    """A datetime64 as cdfspan writes a time; fill and pad read as NaT."""
    if np.isnat(t):
        return "NaT"
    return np.datetime_as_string(t, unit="s").replace("T", "/")


# Where cdfspan's text and the datetime64 differ by design: cdfspan writes a
# missing time as the fill text or year 0; an instant inside a leap second
# is held at its day's last nanosecond, where cdfspan moves it to the next
# day.
SPAN_TEXT = {"9999-12-31/23:59:59": "NaT", "0-01-01/00:00:00": "NaT"}
LEAP = {("tt2000_leap_last.cdf", -1): "2016-12-31T23:59:59.999999999"}


@pytest.mark.parametrize("name,first,last,count", cdfspan_lines())
def test_times_match_cdfspan(name, first, last, count):
    with cdfread.open(DATA / name) as f:
        v = f["Epoch"]
        if not v.dtype.kind == "M":
            assert v.type == "CDF_REAL8"  # cdfspan takes a plain double as an epoch
            return
        assert v.dtype == np.dtype("M8[ns]")
        if v.shape[0] == 0:
            # cdfspan counts the records of the file's rVariables, virtual
            # ones (the pad value) included; this one has none of its own.
            assert (name, SPAN_TEXT[first], SPAN_TEXT[last]) == ("r_epoch_empty.cdf", "NaT", "NaT")
            return
        assert v.shape[0] == count
        times = v[0], v[-1]
        for at, t, text in ((0, times[0], first), (-1, times[1], last)):
            if (name, at) in LEAP:
                assert str(t) == LEAP[(name, at)]
            else:
                assert as_text(t) == SPAN_TEXT.get(text, text)


# Index expressions, each checked against numpy's slicing of the whole array.
KEYS = [
    5, -1, np.int64(3), slice(None), slice(10, 20), slice(-3, None), slice(None, None, -1),
    slice(2, 40, 7), slice(30, 5, -4), slice(10, 5), slice(1000, None), Ellipsis, (),
    (5, 0), (slice(None), slice(1, 3)), (Ellipsis, 1), (3, Ellipsis), (-2, slice(None, None, -1)),
    (slice(None, None, -3), -1, slice(1, None)), (slice(4, 9), Ellipsis, 0),
    # Integer arrays and boolean masks, numpy's advanced indexing.
    [3, 0, 0, -1], np.array([], dtype=int), np.arange(40) % 7 == 1, [[1, 2], [3, 39]],
    (slice(None, None, -2), [1, 0]), ([2, 5, 5], 1), ([0, 30, 31, 32, 1], Ellipsis),
    ([1, 2], slice(None), [0, 1]), (slice(1, 9), [0, 2], slice(None, None, -1)),
    (np.arange(40) > 35, [2, 0]),
]


@pytest.mark.parametrize("name,var", [
    ("r_dims_col.cdf", "Flux"),       # 3 dimensions, column major
    ("cvar_gzip6.cdf", "B"),          # compressed, several blocks
    ("fragmented.cdf", "V"),          # long index chains
    ("cvar_rle.cdf", "Epoch"),        # times
    ("r_dims_col.cdf", "Epoch"),      # dimensions that do not vary are left out
])
def test_slices_equal_numpy_slicing_of_the_whole(name, var):
    with cdfread.open(DATA / name) as f:
        for v in (f[var], f[var].raw):
            whole = np.asarray(v)
            assert whole.shape == v.shape and whole.dtype == v.dtype
            for key in KEYS:
                ellipses = sum(x is Ellipsis for x in key) if isinstance(key, tuple) else 0
                k = key if not isinstance(key, tuple) else key[: v.ndim + ellipses]
                try:
                    want = whole[k]
                except IndexError:  # a mask of another length, an index past the end
                    with pytest.raises(IndexError):
                        v[k]
                    continue
                got = v[k]
                assert type(got) is type(want), key
                np.testing.assert_array_equal(got, want, err_msg=repr(key))
                assert np.shape(got) == np.shape(want), key


def test_column_major_values_in_numpy_order():
    # The standard library wrote Flux[r][i][j] = 6r + 2i + j into a column-major file.
    with cdfread.open(DATA / "r_dims_col.cdf") as f:
        np.testing.assert_array_equal(f["Flux"][:], np.arange(240.0).reshape(40, 3, 2))


def test_strings():
    with cdfread.open(REAL / "a_cdf.cdf") if (REAL / "a_cdf.cdf").exists() else pytest.skip() as f:
        v = f["var3d_string"]
        assert v.dtype == np.dtype("U9") and v.shape == (1, 2, 2)
        assert v[0, 1, 0] == "value[10]"
        np.testing.assert_array_equal(v.raw[0, :, 1], [b"value[01]", b"value[11]"])
        assert f["var_recvary_string"][::-1].tolist() == ["003", "002", "001"]
    # Text that is not ASCII, in values and in attribute entries.
    if not (REAL / "testutf8.cdf").exists():
        pytest.skip()
    with cdfread.open(REAL / "testutf8.cdf") as f:
        texts = [str(x) for name in f if f[name].dtype.kind == "U" for x in np.ravel(f[name][:])]
        texts += [str(a) for e in f.attrs.values() for a in e if isinstance(a, str)]
        assert any(ord(c) > 127 for t in texts for c in t)
        assert all("\ufffd" not in t and not t.endswith((" ", "\0")) for t in texts)


def test_attributes_of_an_istp_file():
    path = REAL / "ac_h0_mfi_00000000_v01.cdf"
    if not path.exists():
        pytest.skip(f"no {path}")
    with cdfread.open(path) as f:
        assert f.attrs["TITLE"] == ["ACE> Magnetometer Parameters"]
        assert len(f.attrs["Rules_of_use"]) > 1
        b = f["Magnitude"]
        assert b.attrs["UNITS"] == "nT" and b.attrs["DEPEND_0"] == "Epoch"
        assert b.attrs["FILLVAL"].dtype == np.float32 and b.attrs["FILLVAL"] == np.float32(-1e31)
        assert b.attrs["VALIDMAX"] == 500
        epoch = f["Epoch"].attrs
        # Entries of a time type are times; others keep their own type.
        assert epoch["VALIDMIN"] == np.datetime64("1996-01-01")
        assert epoch["FILLVAL"] == -1e31  # a CDF_REAL8 entry


def test_open_from_bytes_and_paths():
    data = (DATA / "z_hourly.cdf").read_bytes()
    with cdfread.open(data) as a, cdfread.open(DATA / "z_hourly.cdf") as b, \
            cdfread.open(str(DATA / "z_hourly")) as c:
        assert list(a) == list(b) == list(c) == ["B", "Epoch"]
        for name in a:
            np.testing.assert_array_equal(a[name][:], b[name][:])
        assert "B" in a and "b" not in a and 3 not in a and len(a) == 2
        # A read-only mapping.
        assert isinstance(a, collections.abc.Mapping)
        assert [name for name, v in a.items()] == ["B", "Epoch"] == [v.name for v in a.values()]
        assert a.get("B").name == "B" and a.get("b") is None and a.get("b", 3) == 3


def test_errors():
    cases = [
        (DATA / "missing.cdf", -2067),
        (DATA / "not_a_cdf.cdf", -2113),
        (DATA / "empty.cdf", None),
        (DATA / "truncated.cdf", None),
        (DATA / "truncated_cfile.cdf", None),
        (b"not a CDF at all", -2113),
    ]
    for source, status in cases:
        with pytest.raises(cdfread.Error) as e:
            cdfread.open(source)
        assert e.value.status == status or (status is None and e.value.status < -2000)
        # The message names the file (or says it came from memory).
        named = source.name if isinstance(source, pathlib.Path) else "<memory>"
        assert named in str(e.value)
    # Python's conventions: an OSError with errno for a file that is not
    # there; a file shorter than the magic numbers is not a CDF.
    with pytest.raises(FileNotFoundError) as e:
        cdfread.open(DATA / "missing.cdf")
    assert isinstance(e.value, cdfread.Error) and e.value.errno == errno.ENOENT
    assert e.value.filename == str(DATA / "missing.cdf")
    with pytest.raises(IsADirectoryError):
        cdfread.open(DATA)
    for short in (DATA / "empty.cdf", (DATA / "z_hourly.cdf").read_bytes()[:5]):
        with pytest.raises(cdfread.Error, match="not a CDF") as e:
            cdfread.open(short)
        assert e.value.status == -2113 and e.value.errno is None
    # A multi-file CDF from memory has no variable files to read.
    with cdfread.open((DATA / "multi.cdf").read_bytes()) as f:
        with pytest.raises(cdfread.Error, match="<memory>: B: ") as e:
            f["B"][0]
        assert e.value.status == -2029
    with cdfread.open(DATA / "z_hourly.cdf") as f:
        v = f["B"]
        with pytest.raises(KeyError):
            f["no such variable"]
        for key, error in [
            (24, IndexError), (-25, IndexError), ((0, 3), IndexError), ((0, 0, 0), IndexError),
            ((Ellipsis, Ellipsis), IndexError), (1.5, IndexError), ([0.5, 1], IndexError),
            ([0, 24], IndexError), (([0, 1], [0, 0, 0]), IndexError), ([True] * 5, IndexError),
            (True, IndexError), (slice(None, None, 0), ValueError),
        ]:
            with pytest.raises(error):
                v[key]
    # After the file is closed, its variables cannot be read.
    with pytest.raises(ValueError, match="closed"):
        v[0]
    with pytest.raises(ValueError, match="closed"):
        f["B"]
    with pytest.raises(TypeError):
        cdfread.open(42)


def test_threads_sharing_a_file_read_what_one_thread_reads():
    with cdfread.open(DATA / "cvar_ahuff.cdf") as f:
        want = f["B"][:], f["Epoch"][:]
        failures = []

        def work(k):
            for i in range(20):
                lo = (k * 37 + i * 11) % 900
                for name, whole in zip(("B", "Epoch"), want):
                    if not np.array_equal(f[name][lo:lo + 90], whole[lo:lo + 90]):
                        failures.append((k, i, name))

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert failures == []


@pytest.mark.parametrize("over", [0, 1])
def test_image_within_its_memory_budget_is_kept_in_memory(tmp_path, over):
    # The decoded image of a whole-file GZIP file is kept in memory when it
    # is within the budget: reads of one just within it need the file no
    # more, and answer after the file is cut; one a byte over it is decoded
    # again as it is read, and then fails.
    path = tmp_path / "image.cdf"
    data = (pathlib.Path(os.environ["CDF_CRAFTED"]) / "image.cdf").read_bytes()
    path.write_bytes(data)
    image_size = 8 + int.from_bytes(data[28:36], "big")  # the CCR's uSize
    with cdfread.open(path, image_memory=image_size - over) as f:
        os.truncate(path, len(data) // 2)
        if over:
            with pytest.raises(cdfread.Error):
                f["Epoch"][:]
        else:
            assert f["Epoch"].shape == (64, 512)
            assert f["Epoch"].raw[63, 0] == 63113903998123.0 + 63000.0
    for bad, error in [(-1, ValueError), (1.5, TypeError), (True, TypeError)]:
        with pytest.raises(error):
            cdfread.open(DATA / "cvar_gzip6.cdf", image_memory=bad)


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_reads_on_any_number_of_threads_equal_one_value_reads(threads):
    with cdfread.open(DATA / "cvar_gzip6.cdf") as one, \
            cdfread.open(DATA / "cvar_gzip6.cdf", threads=threads) as many:
        for name in one:
            whole = many[name][:]
            assert whole.flags.writeable and whole.flags.c_contiguous
            np.testing.assert_array_equal(whole, [one[name][i] for i in range(len(one[name]))])
            np.testing.assert_array_equal(many[name][1::3], whole[1::3])
    for bad, error in [(0, ValueError), (-1, ValueError), (1.5, TypeError), ("2", TypeError),
                       (True, TypeError)]:
        with pytest.raises(error):
            cdfread.open(DATA / "cvar_gzip6.cdf", threads=bad)

