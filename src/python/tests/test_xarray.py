"""The xarray backend: lazy arrays, dimension names, coordinates, attributes
and fill values, on a real ISTP file and on the test files."""

import os
import pathlib
import pickle

import numpy as np
import pytest
import xarray as xr

import cdfread

DATA = pathlib.Path(os.environ["CDF_TEST_DATA"])
REAL = pathlib.Path(os.environ.get("CDF_REAL_DATA", "/nonexistent"))


def real(name):
    path = REAL / name
    if not path.exists():
        pytest.skip(f"no {path}")
    return path


def test_istp_file():
    path = real("ac_h2_sis_20101105_v06.cdf")
    with xr.open_dataset(path, engine="cdfread") as ds, cdfread.open(path) as f:
        # Lazy until asked for.
        assert not ds["flux_He"].variable._in_memory
        # DEPEND_0 names the time coordinate, DEPEND_1 a coordinate of its own size.
        assert ds.indexes["Epoch"].dtype == np.dtype("M8[ns]")
        np.testing.assert_array_equal(ds["Epoch"].values, f["Epoch"][:])
        assert ds["flux_He"].dims == ("Epoch", "dim1_8")
        assert ds["Time_PB5"].dims == ("Epoch", "unit_time")
        assert ds["unit_time"].values.tolist() == ["year", "day", "msec"]
        # Support data that does not vary by record loses the record axis.
        assert ds["label_ebands_flux_He"].dims == ("dim1_8",)
        # Attributes kept, global ones with one entry as values.
        assert ds["flux_He"].attrs["DEPEND_0"] == "Epoch"
        assert ds["flux_He"].attrs["FILLVAL"] == np.float32(-1e31)
        assert ds.attrs["TITLE"] == "ACE> Solar Isotope Spectrometer"
        assert isinstance(ds.attrs["Rules_of_use"], list)
        # A lazy slice reads what cdfread reads.
        np.testing.assert_array_equal(ds["flux_He"][3:9:2, 5].values, f["flux_He"][3:9:2, 5])
        np.testing.assert_array_equal(ds["flux_He"].isel(Epoch=-1).values, f["flux_He"][-1])


def test_fill_values_masked():
    path = real("ia_k0_epi_19970102_v01.cdf")
    with cdfread.open(path) as f:
        raw = f["Fe1"][:]
        fill = f["Fe1"].attrs["FILLVAL"]
    assert (raw == fill).any()
    with xr.open_dataset(path, engine="cdfread") as ds:
        masked = ds["Fe1"].values
        np.testing.assert_array_equal(np.isnan(masked), raw == fill)
        np.testing.assert_array_equal(masked[raw != fill], raw[raw != fill])
        assert ds["Fe1"].encoding["_FillValue"] == fill
    with xr.open_dataset(path, engine="cdfread", mask_and_scale=False) as ds:
        np.testing.assert_array_equal(ds["Fe1"].values, raw)


def test_generic_dimension_names():
    # No attributes: generic names, with the length appended where one name
    # would have two lengths (B has 1000 records, Epoch 5000).
    with xr.open_dataset(DATA / "cvar_gzip6.cdf", engine="cdfread") as ds:
        assert ds["B"].dims == ("record_1000", "dim1")
        assert ds["Epoch"].dims == ("record_5000",)
        assert ds.sizes["dim1"] == 3
    with xr.open_dataset(DATA / "z_hourly.cdf", engine="cdfread", drop_variables="B") as ds:
        assert list(ds.variables) == ["Epoch"] and ds["Epoch"].dims == ("record",)


def test_found_by_file_type_and_pickled_lazily():
    with xr.open_dataset(DATA / "noext") as ds:  # no engine named: the first bytes tell
        data = pickle.loads(pickle.dumps(ds))
        assert not data["B"].variable._in_memory
        xr.testing.assert_identical(data.load(), ds.load())
