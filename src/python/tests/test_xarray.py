"""The xarray backend: lazy arrays, dimension names, coordinates, attributes
and fill values, on real ISTP files, on the test files and on crafted ones."""

import io
import os
import pathlib
import pickle
import warnings

import numpy as np
import pytest
import xarray as xr

import cdfread

DATA = pathlib.Path(os.environ["CDF_TEST_DATA"])
REAL = pathlib.Path(os.environ.get("CDF_REAL_DATA", "/nonexistent"))
CRAFTED = pathlib.Path(os.environ["CDF_CRAFTED"])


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
        # LABL_PTR_1 names the energy bands' axis and labels it.
        assert ds["flux_He"].dims == ("Epoch", "label_ebands_flux_He")
        assert ds["flux_He"].coords["label_ebands_flux_He"].values[0] == "  flux_He 3.4-4.7"
        assert ds["Time_PB5"].dims == ("Epoch", "unit_time")
        assert ds["unit_time"].values.tolist() == ["year", "day", "msec"]
        # DEPEND_1 and LABL_PTR_1 on one axis: both coordinates on it.
        assert ds["label_time"].dims == ("unit_time",) and "label_time" in ds.coords
        # Support data that does not vary by record loses the record axis.
        assert ds["label_ebands_flux_He"].dims == ("label_ebands_flux_He",)
        # Attributes kept, global ones with one entry as values.
        assert ds["flux_He"].attrs["DEPEND_0"] == "Epoch"
        assert ds["flux_He"].attrs["FILLVAL"] == np.float32(-1e31)
        assert ds.attrs["TITLE"] == "ACE> Solar Isotope Spectrometer"
        assert isinstance(ds.attrs["Rules_of_use"], list)
        # A lazy slice reads what cdfread reads.
        np.testing.assert_array_equal(ds["flux_He"][3:9:2, 5].values, f["flux_He"][3:9:2, 5])
        np.testing.assert_array_equal(ds["flux_He"].isel(Epoch=-1).values, f["flux_He"][-1])


def test_istp_structure_of_real_files():
    with xr.open_dataset(real("ac_h0_mfi_00000000_v01.cdf"), engine="cdfread") as ds:
        # label_BGSE names BGSEc's components instead of standing apart.
        assert ds["BGSEc"].dims == ("Epoch", "cartesian")
        assert ds["BGSEc"].coords["label_BGSE"].dims == ("cartesian",)
        assert ds["BGSM"].coords["label_bgsm"].dims == ("cartesian",)
    with xr.open_dataset(real("uy_proton-distributions_swoops_00000000_v01.cdf"),
                         engine="cdfread") as ds:
        # A velocity table per record: a 2-D coordinate on the record
        # dimension and the axis it describes, named alike everywhere.
        assert ds["Matrix"].dims == ("Epoch", "v_par_index", "v_per_index")
        assert ds["Matrix"].coords["v_par"].dims == ("Epoch", "v_par_index")
        assert ds["Matrix"].coords["v_per"].dims == ("Epoch", "v_per_index")
        assert ds["v_par"].attrs["VAR_TYPE"] == "data"  # kept as the file says


def test_istp_structure_of_a_crafted_file():
    with xr.open_dataset(CRAFTED / "istp.cdf", engine="cdfread") as ds, \
            cdfread.open(CRAFTED / "istp.cdf") as f:
        spectrum = ds["spectrum"]
        assert spectrum.dims == ("Epoch", "energy_dim1")
        assert spectrum.coords["energy"].dims == ("Epoch", "energy_dim1")
        np.testing.assert_array_equal(spectrum.coords["energy"].values, f["energy"][:])
        np.testing.assert_array_equal(spectrum.values, f["spectrum"][:])
        assert ds["spectrum_err"].dims == spectrum.dims
        assert spectrum.attrs["DELTA_PLUS_VAR"] == "spectrum_err"
        assert spectrum.attrs["VAR_TYPE"] == "data"
        assert ds["B_GSE"].dims == ("Epoch", "label_B")
        assert ds["B_GSE"].sel(label_B="By GSE").values.tolist() == [0.25, 1.25, 2.25, 3.25, 4.25]
        assert set(ds.coords) == {"Epoch", "energy", "label_B"}
        # Fewer records than DEPEND_0: padded with the pad value (-5, also
        # the fill value: NaN); none written: the default pad (NaN).
        assert ds["short"].dims == ("Epoch",)
        np.testing.assert_array_equal(ds["short"].values, [1, 2, np.nan, np.nan, np.nan])
        np.testing.assert_array_equal(ds["short"][::-2].values, [np.nan, np.nan, 1])
        assert ds["unwritten"].sizes == {"Epoch": 5}
    with xr.open_dataset(CRAFTED / "istp.cdf", engine="cdfread", mask_and_scale=False) as ds:
        np.testing.assert_array_equal(ds["short"].values, [1, 2, -5, -5, -5])


def test_labels_of_another_length_label_nothing():
    with pytest.warns(UserWarning, match=r"E: LABL_PTR_1 names label_E, of shape \(3,\), "
                      r"which does not label axis 1 of length 4"):
        ds = xr.open_dataset(CRAFTED / "label_mismatch.cdf", engine="cdfread")
    with ds:
        assert ds["E"].dims == ("Epoch", "dim1_4")
        assert "label_E" not in ds.coords
        assert ds["label_E"].values.tolist() == ["Ex", "Ey", "Ez"]
        np.testing.assert_array_equal(ds["E"].values, [[1, 2, 3, 4], [5, 6, 7, 8]])
    # A real one: 3 labels for an axis of 2048 (they describe the next axis).
    with pytest.warns(UserWarning, match="VDC: LABL_PTR_1 names VDC_LABEL"):
        ds = xr.open_dataset(real("solo_l2_rpw-lfr-surv-swf-e_00000000_v01.cdf"),
                             engine="cdfread")
    with ds:
        assert "VDC_LABEL" not in ds.coords
        assert all(ds.sizes[d] == 2048 for d in ds["VDC"].dims[1:2])


@pytest.mark.parametrize("name", ["flags.cdf", "fillval_does_not_fit_flags.cdf"])
def test_fill_values_that_do_not_fit_mask_nothing(name):
    path = (CRAFTED if name == "flags.cdf" else DATA) / name
    with cdfread.open(path) as f:
        flags = f["quality_flags"][:]
    assert (flags == 0).any()
    with pytest.warns(UserWarning, match="quality_flags: FILLVAL"):
        ds = xr.open_dataset(path, engine="cdfread")
    with ds:
        assert ds["quality_flags"].dtype == np.uint16
        np.testing.assert_array_equal(ds["quality_flags"].values, flags)
        assert ds["quality_flags"].attrs["FILLVAL"] == np.float32(-1e31)


def test_fill_values_by_type():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds = xr.open_dataset(CRAFTED / "flags.cdf", engine="cdfread")
        kept = xr.open_dataset(CRAFTED / "flags.cdf", engine="cdfread", mask_and_scale=False)
    with ds, kept:
        # Integers keep their type and every value; a fill value that fits
        # goes to the encoding.
        assert ds["counts"].dtype == np.int16
        np.testing.assert_array_equal(ds["counts"].values, [0, -32768, 5, 0, 7, -32768])
        assert ds["counts"].encoding["_FillValue"] == -32768
        assert ds["status"].dtype == np.uint8 and ds["status"].encoding["_FillValue"] == 255
        # Floats are masked.
        np.testing.assert_array_equal(ds["density"].values, [1.5, np.nan, 0, 2, np.nan, 0])
        assert kept["density"].values[1] == np.float32(-1e31)
        assert "_FillValue" not in kept["counts"].encoding


def test_times_outside_datetime64_are_nat_and_raw_when_not_decoded():
    with pytest.warns(UserWarning, match="times: times outside"):
        with xr.open_dataset(CRAFTED / "flags.cdf", engine="cdfread") as ds:
            t = ds["times"].values
            # The fill value, 2300, 1600 and the pad value are NaT; never clamped.
            assert np.isnat(t).tolist() == [True, True, True, False, True, False]
            assert str(t[3]) == "2000-01-01T00:00:00.000000000"
            # Time attributes as text netCDF can store.
            assert ds["times"].attrs["VALIDMIN"] == "2000-01-01T00:00:00.000000000"
            assert ds["times"].attrs["VALIDMAX"] == "2300-01-01T00:00:00.000"
            assert ds["times"].attrs["FILLVAL"] == "9999-12-31T23:59:59.999"
    with xr.open_dataset(CRAFTED / "flags.cdf", engine="cdfread", decode_times=False) as ds:
        assert ds["times"].dtype == np.float64 and ds["Epoch"].dtype == np.float64
        # The fill value masked as xarray's own engines mask it.
        assert np.isnan(ds["times"].values[0]) and ds["times"].values[1] == 72581011200000.0
        assert ds["times"].attrs["VALIDMIN"] == 63113904000000.0
    # The EPOCH values near the overflow of a 64-bit subtraction.
    with cdfread.open(DATA / "epoch_out_of_range.cdf") as f:
        for name in f:
            if f[name].type == "CDF_EPOCH":
                with pytest.warns(UserWarning, match="outside"):
                    values = f[name][:]
                raw = f[name].raw[:]
                assert np.isnat(values[raw > 9e18]).all()


def test_tt2000_before_1972():
    # a_cdf.cdf holds the same dates as EPOCH and as TT2000; the standard
    # library wrote two of the TT2000 midnights 1 ns short.
    path = real("a_cdf.cdf")
    with cdfread.open(path) as f:
        np.testing.assert_array_equal(f["tt2000"][:], f["epoch"][:])
    with xr.open_dataset(path, engine="cdfread") as ds:
        assert str(ds["tt2000"].values[0]) == "1970-01-01T00:00:00.000000000"


def whole_and_lazy(ds, f, name):
    return np.asarray(f[name]), ds[name].variable


KEYS = [
    {"dim1_8": slice(None, None, -5)}, {"Epoch": slice(None, None, -5)},
    {"Epoch": slice(20, 1, -3), "label_ebands_flux_He": slice(None, None, -2)},
    {"Epoch": [3, 1, 1, 20]}, {"Epoch": np.arange(24) % 3 == 0},
    {"label_ebands_flux_He": [7, 0, 2]}, {"Epoch": [0, 5], "label_ebands_flux_He": [1, 3]},
    {"Epoch": -1, "label_ebands_flux_He": slice(None, None, -1)},
]


@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_indexing_equals_numpy_on_the_whole(key):
    path = real("ac_h2_sis_20101105_v06.cdf")
    key = {("label_ebands_flux_He" if k == "dim1_8" else k): v for k, v in key.items()}
    with xr.open_dataset(path, engine="cdfread", mask_and_scale=False) as ds, \
            cdfread.open(path) as f:
        whole = f["flux_He"][:]
        np_key = tuple(key.get(d, slice(None)) for d in ds["flux_He"].dims)
        want = whole[np.ix_(*[np.arange(n)[k] if not isinstance(k, int) else [k]
                              for k, n in zip(np_key, whole.shape)])]
        want = want.reshape([len(np.arange(n)[k]) for k, n in zip(np_key, whole.shape)
                             if not isinstance(k, int)])
        lazy = ds["flux_He"].isel(key)
        np.testing.assert_array_equal(lazy.values, want)
        # Vectorized: points picked by arrays on a shared dimension.
        pts = ds["flux_He"].isel(Epoch=xr.DataArray([2, 0, 23], dims="p"),
                                 label_ebands_flux_He=xr.DataArray([7, 1, 0], dims="p"))
        np.testing.assert_array_equal(pts.values, whole[[2, 0, 23], [7, 1, 0]])


def test_to_netcdf_round_trip(tmp_path):
    paths = [CRAFTED / "istp.cdf", CRAFTED / "flags.cdf", DATA / "epoch16.cdf",
             DATA / "tt2000.cdf", DATA / "r_dims_col.cdf"]
    paths += [p for p in sorted(REAL.glob("*.cdf")) if p.name != "not_a_cdf.cdf"]
    for path in paths:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ds = xr.open_dataset(path, engine="cdfread")
            kept = xr.open_dataset(path, engine="cdfread", mask_and_scale=False)
        out = tmp_path / (path.stem + ".nc")
        with ds, kept:
            ds.to_netcdf(out)
            with xr.open_dataset(out) as back, \
                    xr.open_dataset(out, mask_and_scale=False) as back_kept:
                for name, v in ds.variables.items():
                    if v.dtype.kind in "iu":
                        np.testing.assert_array_equal(back_kept[name].values, kept[name].values)
                    else:
                        np.testing.assert_array_equal(back[name].values, v.values, err_msg=name)
                assert back.attrs.keys() == ds.attrs.keys(), path


def test_damaged_attribute_entries():
    with pytest.warns(UserWarning, match="attribute 'UNITS' left out"):
        ds = xr.open_dataset(CRAFTED / "damaged_attrs.cdf", engine="cdfread")
    with ds:
        assert ds["B"].values.tolist() == [1, 2, 3]
        assert ds["B"].attrs == {"CATDESC": "field"}
        assert ds.attrs["TITLE"] == "damaged entries"


def test_bytes_and_file_objects():
    data = (DATA / "z_hourly.cdf").read_bytes()
    with xr.open_dataset(DATA / "z_hourly.cdf", engine="cdfread") as want:
        for source in (data, io.BytesIO(data)):
            with xr.open_dataset(source, engine="cdfread") as ds:
                xr.testing.assert_identical(ds.load(), want.load())
        for source in (data, io.BytesIO(data)):  # found by their first bytes
            with xr.open_dataset(source) as ds:
                assert list(ds.variables) == list(want.variables)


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
