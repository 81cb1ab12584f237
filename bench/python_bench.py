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
and as the stored numbers (v.raw[...]), in turns, 15 rounds of 3 reads each,
and prints nanoseconds a value of each and the ratio of each round, in wall
time and in the thread's processor time (other work may share the cores):
lowest, median and highest. (`build/release/src/python/tests/python_make_files
DIR --bench` writes DIR/times.cdf and DIR/times_host.cdf, a million values of
each time type in the network encoding and in this host's.) `open` times opening
FILE through xarray and closing it again, 20 rounds, and prints the
lowest, the median and the highest, in wall and processor time
(python_make_files DIR --bench also writes DIR/istp383.cdf, an ISTP-like
file of 383 variables, for it).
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


def round_ns(work, reps):
    """Wall and thread CPU nanoseconds of one call of work, over reps calls."""
    w0, c0 = time.perf_counter(), time.thread_time()
    for _ in range(reps):
        work()
    return ((time.perf_counter() - w0) / reps * 1e9, (time.thread_time() - c0) / reps * 1e9)


def spread(values, fmt="{:.2f}"):
    values = sorted(values)
    return " / ".join(fmt.format(v) for v in (values[0], statistics.median(values), values[-1]))


def times(path):
    with cdfread.open(path) as f:
        for name in f:
            v = f[name]
            if v.type not in ("CDF_EPOCH", "CDF_EPOCH16", "CDF_TIME_TT2000"):
                continue
            n = max(v.shape[0], 1)
            raw_w, raw_c, dec_w, dec_c, ratio_w, ratio_c = [], [], [], [], [], []
            for _ in range(15):  # in turns, so that a busy machine weighs on both alike
                rw, rc = round_ns(lambda: v.raw[...], 3)
                dw, dc = round_ns(lambda: v[...], 3)
                raw_w.append(rw / n), raw_c.append(rc / n)
                dec_w.append(dw / n), dec_c.append(dc / n)
                ratio_w.append(dw / rw), ratio_c.append(dc / rc)
            print(f"{path}: {name} ({v.type}, {v.shape[0]} values), ns a value and ratio, "
                  f"lowest / median / highest of 15 rounds:\n"
                  f"  raw read         wall {spread(raw_w)}  cpu {spread(raw_c)}\n"
                  f"  datetime64 read  wall {spread(dec_w)}  cpu {spread(dec_c)}\n"
                  f"  datetime64 / raw wall {spread(ratio_w)}  cpu {spread(ratio_c)} "
                  f"(goal: at most 2)")


def open_time(path):
    import xarray as xr
    wall, cpu = [], []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(20):
            w0, c0 = time.perf_counter(), time.thread_time()
            xr.open_dataset(path, engine="cdfread").close()
            wall.append((time.perf_counter() - w0) * 1000)
            cpu.append((time.thread_time() - c0) * 1000)
    with cdfread.open(path) as f:
        count = len(f)
    print(f"{path}: xarray open of {count} variables, ms, lowest / median / highest of 20: "
          f"wall {spread(wall, '{:.1f}')}, cpu {spread(cpu, '{:.1f}')} (goal: under 100 ms)")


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
