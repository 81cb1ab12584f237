"""xarray.open_mfdataset over several files on a local dask cluster of worker
processes: the backend's arrays travel pickled and each worker opens the
files itself."""

import os
import pathlib
import shutil

import numpy as np
import xarray as xr
from distributed import Client, LocalCluster

import cdfread

DATA = pathlib.Path(os.environ["CDF_TEST_DATA"])


def test_open_mfdataset_on_worker_processes(tmp_path):
    # Three "days" of one data set: copies of one file, each under its own name.
    paths = []
    for day in range(3):
        path = tmp_path / f"hourly_2001030{4 + day}.cdf"
        shutil.copy(DATA / "z_hourly.cdf", path)
        paths.append(path)
    with cdfread.open(paths[0]) as f:
        b, epoch = f["B"][:], f["Epoch"][:]

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        ds = xr.open_mfdataset(paths, engine="cdfread", parallel=True, combine="nested",
                               concat_dim="record")
        assert ds["B"].chunks == ((24, 24, 24), (3,))
        # The workers opened the files: their processes hold them.
        total = ds["B"].sum().compute()
        np.testing.assert_allclose(total, 3 * b.sum(dtype=np.float64), rtol=1e-6)
        pids = client.run(os.getpid)
        assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()
        whole = ds.compute()
        ds.close()
    np.testing.assert_array_equal(whole["B"].values, np.concatenate([b] * 3))
    np.testing.assert_array_equal(whole["Epoch"].values, np.concatenate([epoch] * 3))
