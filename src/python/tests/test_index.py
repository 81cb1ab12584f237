"""Reading a time range through an index: the files chosen (on the sample
index, by their lines alone) and the Dataset made of them (on daily files
the test builder writes, indexed by spanindex, and on real files)."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import cdfread

SAMPLES = pathlib.Path(os.environ["KIT_SAMPLES"])
REAL = pathlib.Path(os.environ.get("CDF_REAL_DATA", "/nonexistent"))
ARCHIVE_MAKE = os.environ["ARCHIVE_MAKE"]
SPANINDEX = os.environ["SPANINDEX"]
FGM = SAMPLES / "index" / "sc1_fgm_srvy.idx"


def day(d, v="4.18.0"):
    return f"sc1/fgm/srvy/2016/{d[4:6]}/sc1_fgm_srvy_l2_{d}_v{v}.cdf"


@pytest.mark.parametrize(
    "start, stop, want",
    [
        # Inside one file.
        ("2016-01-05T10:00", "2016-01-05T11:00", [day("20160105")]),
        # Across files; the last second of a line is covered to its end.
        ("2016-01-03/23:59:59.5", "2016-01-04T00:00", [day("20160103"), day("20160104")]),
        # A version overlap: v4.18.0 only before v4.18.1 begins; files of
        # other names that overlap are both kept.
        (
            "2016-01-25T03:00",
            "2016-01-26T01:00",
            [day("20160125"), day("20160125", "4.18.1"), day("20160126")],
        ),
        ("2016-01-25T12:00", "2016-01-25T13:00", [day("20160125", "4.18.1")]),
        # Past the archive's ends.
        ("2015-01-01", "2016-01-01T00:00", [day("20160101")]),
        ("2016-03-31T23:00", "2017-01-01", [day("20160331")]),
        ("2017-01-01", "2018-01-01", []),
        # In a gap: no file.
        ("2016-02-08", "2016-02-10T23:59:59", []),
    ],
)
def test_files_of_the_sample_index(start, stop, want):
    assert cdfread.files(FGM, start, stop) == want


def test_bad_ranges():
    with pytest.raises(ValueError, match="before it starts"):
        cdfread.files(FGM, "2016-01-02", "2016-01-01")
    with pytest.raises(ValueError, match="not a time"):
        cdfread.files(FGM, "yesterday", "2016-01-01")


def test_versions(tmp_path):
    # "_v01", "-v1.2.10", ".V3", compared number by number; versions of one
    # file share its directory; a name without a version stands alone; the
    # later line of a path is the one used.
    index = tmp_path / "x.idx"
    index.write_text(
        "2016-01-01/00:00:00 2016-01-01/23:59:59  a/x_20160101_v01.cdf  24\n"
        "2016-01-01/00:00:00 2016-01-01/11:59:59  a/x_20160101_v02.cdf  12\n"
        "2016-01-01/00:00:00 2016-01-01/23:59:59  b/x_20160101_v03.cdf  24\n"
        "2016-01-01/00:00:00 2016-01-01/23:59:59  x_20160101.cdf  24\n"
        "2016-01-01/00:00:00 2016-01-01/23:59:59  y-v1.2.10.cdf  24\n"
        "2016-01-01/00:00:00 2016-01-01/23:59:59  y-v1.2.9.cdf  24\n"
        "2016-01-01/00:00:00 2016-01-01/23:59:59  z.V3.cdf  24\n"
        "2016-01-01/00:00:00 2016-01-01/23:59:59  z.V2.cdf  24\n"
        "2016-01-01/00:00:00 2016-01-01/00:59:59  w_v1.cdf  24\n"
        "2016-01-01/00:00:00 2016-01-01/23:59:59  w_v1.cdf  24\n"
        "9999-12-31/23:59:59 9999-12-31/23:59:59  fill.cdf  1\n"
        "not an index line\n"
    )
    assert cdfread.files(index, "2016-01-01T06:00", "2016-01-01T07:00") == [
        "a/x_20160101_v02.cdf",
        "b/x_20160101_v03.cdf",
        "w_v1.cdf",
        "x_20160101.cdf",
        "y-v1.2.10.cdf",
        "z.V3.cdf",
    ]
    # After v02 ends, v01 again.
    assert cdfread.files(index, "2016-01-01T13:00", "2016-01-01T14:00")[0] == "a/x_20160101_v01.cdf"


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """Four days of hourly records (v01), a v02 of the second day with
    half-hourly records, indexed by spanindex."""
    top = tmp_path_factory.mktemp("archive")
    (top / "fgm").mkdir()
    for d in ("2016-01-01", "2016-01-02", "2016-01-03", "2016-01-04"):
        name = top / "fgm" / f"fgm_{d.replace('-', '')}_v01.cdf"
        subprocess.run([ARCHIVE_MAKE, "file", str(name), d, "24"], check=True)
    subprocess.run(
        [ARCHIVE_MAKE, "file", str(top / "fgm" / "fgm_20160102_v02.cdf"), "2016-01-02", "48"],
        check=True,
    )
    index = top / "fgm.idx"
    subprocess.run([SPANINDEX, str(index), str(top / "fgm")], check=True)
    return index


def hours(*times):
    return np.array(times, dtype="M8[ns]")


@pytest.mark.parametrize(
    "start, stop, want",
    [
        # Inside one file.
        ("2016-01-03T05:00", "2016-01-03T07:00", ["2016-01-03T05", "2016-01-03T06", "2016-01-03T07"]),
        # Across files.
        (
            "2016-01-03T22:00",
            "2016-01-04T01:00",
            ["2016-01-03T22", "2016-01-03T23", "2016-01-04T00", "2016-01-04T01"],
        ),
        # Across a version overlap: the v02's half hours, not the v01's hours.
        (
            "2016-01-01T23:00",
            "2016-01-02T01:00",
            ["2016-01-01T23", "2016-01-02T00", "2016-01-02T00:30", "2016-01-02T01"],
        ),
        # Past the archive's ends.
        ("2015-12-01", "2016-01-01T01:00", ["2016-01-01T00", "2016-01-01T01"]),
        ("2016-01-04T22:30", "2016-02-01", ["2016-01-04T23"]),
    ],
)
def test_open_index_slices_the_range(archive, start, stop, want):
    ds = cdfread.open_index(archive, start, stop)
    np.testing.assert_array_equal(ds["Epoch"].values, hours(*want))


def test_empty_ranges(archive):
    # Between two records of one file: its variables, no record.
    ds = cdfread.open_index(archive, "2016-01-03T05:10", "2016-01-03T05:20")
    assert ds["Epoch"].shape == (0,)
    # Where no file is: nothing.
    assert len(cdfread.open_index(archive, "2017-01-01", "2017-02-01").variables) == 0


def test_files_are_opened_when_read(archive, tmp_path):
    # The whole archive: every file used whole, so only the first is opened
    # (for the layout); one removed afterwards fails only when read.
    index = tmp_path / "fgm.idx"
    top = archive.parent / "fgm"
    copy = tmp_path / "fgm"
    shutil.copytree(top, copy)
    index.write_text(archive.read_text().replace(str(top), str(copy)))
    ds = cdfread.open_index(index, "2016-01-01", "2016-01-04T23:59:59")
    assert ds.sizes[ds["Epoch"].dims[0]] == 24 + 48 + 24 + 24
    (copy / "fgm_20160103_v01.cdf").unlink()
    assert not ds["Epoch"].variable._in_memory
    with pytest.raises(cdfread.Error, match="fgm_20160103_v01.cdf"):
        ds["Epoch"].values
    assert cdfread.files(index, "2016-01-03T05:00", "2016-01-03T06:00") == [
        str(copy / "fgm_20160103_v01.cdf")
    ]


def test_real_files(tmp_path):
    path = REAL / "ac_h2_sis_20101105_v06.cdf"
    if not path.exists():
        pytest.skip(f"no {path}")
    # The file and a later version of it, whose values differ.
    index = tmp_path / "sis.idx"
    line = "2010-11-05/00:00:00 2010-11-05/23:00:00  {}  24\n"
    index.write_text(line.format(path))
    ds = cdfread.open_index(index, "2010-11-05T03:00", "2010-11-05T05:00")
    with xr.open_dataset(path, engine="cdfread") as whole:
        want = whole.sel(Epoch=slice("2010-11-05T03:00", "2010-11-05T05:00"))
        assert ds["Epoch"].size == 3
        # The same values and attributes; the record dimension is "record".
        assert ds["flux_He"].dims == ("record",) + want["flux_He"].dims[1:]
        np.testing.assert_array_equal(ds["Epoch"].values, want["Epoch"].values)
        np.testing.assert_array_equal(ds["flux_He"].values, want["flux_He"].values)
        assert ds["flux_He"].attrs == want["flux_He"].attrs
        np.testing.assert_array_equal(ds["label_ebands_flux_He"], want["label_ebands_flux_He"])
        assert ds.attrs == whole.attrs
    # Past its last record but within the second its line ends in; past that.
    assert cdfread.open_index(index, "2010-11-05T23:00:00.5", "2010-11-06")["Epoch"].size == 0
    assert cdfread.files(index, "2010-11-05T23:00:01", "2010-11-07") == []


def test_reads_across_files_in_any_order(archive):
    ds = cdfread.open_index(archive, "2016-01-01T20:00", "2016-01-03T02:00")
    times = ds["Epoch"].values
    assert times.size == 4 + 48 + 3
    assert (np.diff(times) > np.timedelta64(0)).all()
    for key in (slice(None, None, -1), slice(1, None, 7), slice(50, 2, -1), 4, -1):
        np.testing.assert_array_equal(ds["Epoch"][key].values, times[key])


@pytest.fixture(scope="module")
def joined(tmp_path_factory):
    """The crafted joined data set, indexed: 20 records of Epoch and B
    (3 x 2 a record) from four files, the v01 of the second day in two
    pieces around its v02."""
    index = tmp_path_factory.mktemp("joined") / "j.idx"
    top = os.path.join(os.environ["CDF_CRAFTED"], "joined")
    subprocess.run([SPANINDEX, str(index), top], check=True)
    return index


MASK = np.arange(20) % 3 == 1
RECORD_KEYS = [
    slice(None),
    slice(None, None, -1),
    slice(-3, 2, -5),
    slice(-1, None, -3),
    slice(-2, -19, -4),
    slice(None, -25, -1),
    slice(15, 3, -2),
    slice(2, -2, 3),
    slice(-100, 100, 4),
    slice(5, 5),
    slice(3, 1),
    7,
    -1,
    -20,
    [0, 19, 5, 5, -1, 8],
    [-3, 2],
    np.array([], dtype=int),
    MASK,
]
OTHER_KEYS = [
    (),
    (slice(None, None, -1),),
    (-1, slice(1, None, -1)),
    ([2, 0, 2],),
    (np.array([True, False, True]), 1),
]


def orthogonal(a, key):
    """numpy's answer for each item of `key` on its own axis, as xarray
    indexes (the same as numpy's where the key holds one array at most)."""
    axis = 0
    for k in key:
        a = a[(slice(None),) * axis + (k,)]
        axis += isinstance(k, slice) or np.ndim(k) > 0
    return a


@pytest.mark.parametrize("key", RECORD_KEYS, ids=repr)
@pytest.mark.parametrize("other", OTHER_KEYS, ids=repr)
def test_joined_arrays_index_as_numpy(joined, key, other):
    ds = cdfread.open_index(joined, "2020-01-01", "2020-01-03T23:59:59")
    b, epoch = ds["B"].values, ds["Epoch"].values
    assert b.shape == (20, 3, 2)
    # Every record once, in time order, the v02's in the v01's place.
    assert (np.diff(epoch) > np.timedelta64(0)).all()
    assert list(b[:, 0, 0] // 1000) == [1] * 6 + [2] * 2 + [3] * 3 + [2] * 3 + [4] * 6
    np.testing.assert_array_equal(ds["Epoch"][key].values, epoch[key])
    np.testing.assert_array_equal(ds["B"][(key,) + other].values, orthogonal(b, (key,) + other))
    # Twice over: xarray joins the two keys into one before the files are read.
    np.testing.assert_array_equal(ds["B"][::-1][key].values, b[::-1][key])
    if isinstance(key, slice):
        np.testing.assert_array_equal(ds["B"][-2:1:-3][key].values, b[-2:1:-3][key])


def test_joined_points_and_laziness(joined, monkeypatch):
    from cdfread import xarray_backend as xb

    opened = []
    real_open = xb._open

    def counted(path, *args, **kwargs):
        opened.append(os.path.basename(path))
        return real_open(path, *args, **kwargs)

    monkeypatch.setattr(xb, "_open", counted)
    ds = cdfread.open_index(joined, "2020-01-01", "2020-01-03T23:59:59")
    # Only the file cut in pieces is read, for its times.
    assert set(opened) == {"j_20200102_v01.cdf"}
    assert ds["B"][-1, 2, 1].item() == 4000 + 50 + 5
    assert set(opened) == {"j_20200102_v01.cdf", "j_20200103_v01.cdf"}
    # Points (vectorized indexing) across files.
    b = ds["B"].values
    rows, cols = np.array([19, 0, 7, 7, -2]), np.array([0, 2, 1, 1, -1])
    dims = ds["B"].dims
    points = {dims[0]: xr.DataArray(rows, dims="p"), dims[1]: xr.DataArray(cols, dims="p")}
    got = ds["B"].isel(points)
    np.testing.assert_array_equal(got.values, b[rows, cols])


def test_joined_stored_times(joined):
    # The records are chosen by their times all the same.
    times = cdfread.open_index(joined, "2020-01-01", "2020-01-03T23:59:59")["Epoch"].values
    raw = cdfread.open_index(joined, "2020-01-01", "2020-01-03T23:59:59", decode_times=False)
    ms = raw["Epoch"].values
    assert ms.dtype == np.float64
    np.testing.assert_array_equal(ms - ms[0], (times - times[0]) / np.timedelta64(1, "ms"))
