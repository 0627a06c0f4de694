"""The binding's overhead: deblurkit's calls against the same core calls
made from C++ (coreTimings: validate, then the work on worker threads
watched by the calling thread, as a host entry makes them), timed in one
run, alternating, median of the repeats.  The photograph path's figure needs
the photograph core in the build."""

import os
import statistics
import time

import numpy as np

import coreTimings
from deblurkit import kernel_power_spectrum, photograph_core_available, retrieve_kernels, stroke_kernel


def python_seconds(call, repeats):
    seconds = []
    for _ in range(repeats):
        started = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - started)
    return seconds


def retrieval(name, p, k, tries, iterations, rounds, repeats, **options):
    inputs = [p, k, tries, iterations]
    for key, value in options.items():
        inputs += [key, value]
    keywords = {"seed": options.get("seed"), "num_threads": options.get("numThreads")}
    py, core = [], []
    for _ in range(rounds):
        core += coreTimings.retrieval_seconds(inputs, repeats)
        py += python_seconds(lambda: retrieve_kernels(p, k, tries, iterations, **keywords), repeats)
    py_median, core_median = statistics.median(py), statistics.median(core)
    print(f"{name:34s} core {core_median * 1e6:10.1f} us   python {py_median * 1e6:10.1f} us   "
          f"overhead {(py_median - core_median) * 1e6:8.1f} us ({(py_median / core_median - 1) * 100:+.2f} %)")


def main():
    print(f"load: {open('/proc/loadavg').read().split()[:3]}, cores {len(os.sched_getaffinity(0))}")
    small = kernel_power_spectrum(stroke_kernel(3, [[0, 1], [2, 1]]), 16)
    retrieval("retrieval N=16 K=3 1x101, 1 thread", small, 3, 1, 101, 10, 200, seed=1, numThreads=1)
    big = kernel_power_spectrum(stroke_kernel(25, [[1, 12], [8, 3], [15, 20], [23, 6]]), 128)
    retrieval("retrieval N=128 K=25 8x600", big, 25, 8, 600, 3, 5, seed=1, numThreads=8)
    if not photograph_core_available():
        print("estimate_kernel 512 x 512: not measured (no photograph core in this build)")


if __name__ == "__main__":
    main()
