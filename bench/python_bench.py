"""The Python module's cost beside the same reads in C++, and two costs of
its own.

    PYTHONPATH=build/release/src/python/site /usr/bin/python3 bench/python_bench.py \
        build/release/bench/pyread_floor FILE VAR FIRST COUNT
    ... bench/python_bench.py times FILE    # each time variable: datetime64 vs raw
    ... bench/python_bench.py open FILE     # xarray.open_dataset(FILE, engine="cdfread")

runs pyread_floor (the reads made directly through the library) and then
times in this process, the same way (best of five rounds of the mean), the
same reads through cdfread: v[FIRST:FIRST + COUNT] of the variable VAR, and
every variable of the file read whole (f[name][...]). Both are measured
three times, one after the other, and the best of each kept, so that a
busy machine weighs on both alike. Prints both, the extra time of the slice
and the ratio of the whole-file read.

`times` reads each time variable of FILE whole as datetime64[ns] (v[...])
and as the stored numbers (v.raw[...]), in turns, five rounds, and prints
the ratio of each round's best times: its range is the spread.
(`build/release/src/python/tests/python_make_files DIR --bench` writes
DIR/times.cdf, a million values of each time type.) `open` times opening
FILE through xarray and closing it again, 20 rounds, and prints the best,
the median and the worst.
"""

import statistics
import subprocess
import sys
import time
import warnings

import cdfread


def best_ns(work):
    reps = 1
    while True:  # calibrate
        t0 = time.perf_counter()
        for _ in range(reps):
            work()
        if time.perf_counter() - t0 > 0.02:
            break
        reps *= 2
    reps *= 10
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(reps):
            work()
        best = min(best, (time.perf_counter() - t0) / reps * 1e9)
    return best


def times(path):
    with cdfread.open(path) as f:
        for name in f:
            v = f[name]
            if v.type not in ("CDF_EPOCH", "CDF_EPOCH16", "CDF_TIME_TT2000"):
                continue
            ratios = []
            for _ in range(5):
                decoded = best_ns(lambda: v[...])
                raw = best_ns(lambda: v.raw[...])
                ratios.append(decoded / raw)
            per = decoded / max(v.shape[0], 1)
            print(f"{path}: {name} ({v.type}, {v.shape[0]} values): datetime64 "
                  f"{min(ratios):.2f} to {max(ratios):.2f} times the raw read "
                  f"(last round {per:.2f} ns a value; goal: at most 2 times)")


def open_time(path):
    import xarray as xr
    seconds = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(20):
            t0 = time.perf_counter()
            xr.open_dataset(path, engine="cdfread").close()
            seconds.append(time.perf_counter() - t0)
    with cdfread.open(path) as f:
        count = len(f)
    print(f"{path}: xarray open of {count} variables: best {min(seconds) * 1000:.1f} ms, "
          f"median {statistics.median(seconds) * 1000:.1f} ms, worst "
          f"{max(seconds) * 1000:.1f} ms (goal: under 100 ms)")


def main():
    if sys.argv[1] == "times":
        return times(sys.argv[2])
    if sys.argv[1] == "open":
        return open_time(sys.argv[2])
    floor, path, var, first, count = sys.argv[1:6]
    first, count = int(first), int(count)
    cpp = {"slice": float("inf"), "all": float("inf")}
    py_slice = py_all = float("inf")
    for _ in range(3):
        out = subprocess.run([floor, path, var, str(first), str(count)], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            key, ns = line.split()
            cpp[key] = min(cpp[key], float(ns))
        with cdfread.open(path) as f:
            v = f[var]
            names = list(f)
            py_slice = min(py_slice, best_ns(lambda: v[first:first + count]))

            def every_variable():
                for name in names:
                    f[name][...]
            py_all = min(py_all, best_ns(every_variable))
    print(f"{path}: {var}[{first}:{first + count}]: C++ {cpp['slice'] / 1000:.2f} us, "
          f"Python {py_slice / 1000:.2f} us, {(py_slice - cpp['slice']) / 1000:+.2f} us "
          f"(goal: at most +5 us)")
    print(f"{path}: every variable ({len(names)}): C++ {cpp['all'] / 1000:.1f} us, "
          f"Python {py_all / 1000:.1f} us, {py_all / cpp['all']:.2f} times "
          f"(goal: at most 1.2 times)")


if __name__ == "__main__":
    main()
