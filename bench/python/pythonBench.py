"""The binding's overhead: deblurkit's calls against the same core calls
made from C++ (coreTimings: validate, then the work on worker threads
watched by the calling thread, as a host entry makes them), timed in one
run, alternating, median of the repeats.  The photograph path's figure needs
the photograph core in the build."""

import os
import statistics
import time

import coreTimings
from deblurkit import kernel_power_spectrum, photograph_core_available, retrieve_kernels, stroke_kernel
from deblurkit.retrieval import retrieval_inputs


def retrieval(name, p, k, tries, iterations, repeats, **keywords):
    """Core and Python calls alternate, one each, so that both see the
    same load; the median of each."""
    inputs = retrieval_inputs(p, k, tries, iterations, **keywords)
    py, core = [], []
    for _ in range(repeats):
        core += coreTimings.retrieval_seconds(inputs, 1)
        started = time.perf_counter()
        retrieve_kernels(p, k, tries, iterations, **keywords)
        py.append(time.perf_counter() - started)
    py_median, core_median = statistics.median(py), statistics.median(core)
    print(f"{name:36s} core {core_median * 1e6:10.1f} us   python {py_median * 1e6:10.1f} us   "
          f"overhead {(py_median - core_median) * 1e6:8.1f} us ({(py_median / core_median - 1) * 100:+.2f} %)")


def main():
    print(f"load: {open('/proc/loadavg').read().split()[:3]}, cores {len(os.sched_getaffinity(0))}")
    small = kernel_power_spectrum(stroke_kernel(3, [[0, 1], [2, 1]]), 16)
    for _ in range(3):
        retrieval("retrieval N=16 K=3 1 x 101, 1 thread", small, 3, 1, 101, 2000, seed=1,
                  num_threads=1)
    big = kernel_power_spectrum(stroke_kernel(25, [[1, 12], [8, 3], [15, 20], [23, 6]]), 128)
    retrieval("retrieval N=128 K=25 8 x 600, 8 threads", big, 25, 8, 600, 15, seed=1,
              num_threads=8)
    if not photograph_core_available():
        print("estimate_kernel 512 x 512: not measured (no photograph core in this build)")


if __name__ == "__main__":
    main()
