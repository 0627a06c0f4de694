"""The binding's overhead: deblurkit's calls against the same core calls
made from C++ (coreTimings: validate, then the work on worker threads
watched by the calling thread, as the binding runs it), timed in one run,
alternating, median of the repeats.  The small call is timed a third way,
on an arena made for the call as the MEX entries run it.  The photograph
path's figure needs the photograph core in the build."""

import os
import statistics
import time
import warnings

import numpy as np

import coreTimings
from deblurkit import (estimate_kernel, kernel_power_spectrum, photograph_core_available,
                       retrieve_kernels, stroke_kernel)
from deblurkit.retrieval import retrieval_inputs

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/camera.png"


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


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
    # Apart: its arenas would send the kept arena's workers to sleep.
    fresh = coreTimings.retrieval_seconds(inputs, repeats, True)
    py_median, core_median = statistics.median(py), statistics.median(core)
    print(f"{name:36s} core {core_median * 1e6:10.1f} us   python {py_median * 1e6:10.1f} us   "
          f"overhead {(py_median - core_median) * 1e6:8.1f} us ({(py_median / core_median - 1) * 100:+.2f} %)"
          f"   [core on an arena per call {statistics.median(fresh) * 1e6:.1f} us]   load {load()}")


def blurred_photograph(side=512, k=25, seed=1):
    """The camera photograph blurred circularly by a stroke of side k, 1 % noise."""
    from deblurkit.images import read_image
    x = read_image(PHOTO).astype(np.float64)[:side, :side] / 255
    kernel = stroke_kernel(k, [[1, 12], [8, 3], [15, 20], [23, 6]])
    pad = np.pad(kernel, ((0, side - k), (0, side - k)))
    y = np.fft.irfft2(np.fft.rfft2(x) * np.fft.rfft2(pad), s=(side, side))
    return np.clip(y + 0.01 * np.random.default_rng(seed).standard_normal(y.shape), 0, 1)


def estimate(pairs):
    """estimate_kernel on 512 x 512 against its core call in C++, alternating."""
    image = blurred_photograph()
    inputs = [image, 25, None, 64, 2, 6, None, 512, 1, False, None, None]
    core_seconds, kernel = coreTimings.estimate_seconds(inputs, 0)   # plans and caches warm
    ratios, py, core = [], [], []
    for _ in range(pairs):
        core_seconds, core_kernel = coreTimings.estimate_seconds(inputs, 0)
        started = time.perf_counter()
        with warnings.catch_warnings():   # an untrusted kernel's warning
            warnings.simplefilter("ignore")
            py_kernel, _ = estimate_kernel(image, 25, seed=1)
        py_seconds = time.perf_counter() - started
        assert np.array_equal(np.asarray(core_kernel).reshape(25, 25).T, py_kernel), "kernels differ"
        py.append(py_seconds)
        core.append(core_seconds)
        ratios.append(py_seconds / core_seconds)
    print(f"{'estimate_kernel 512 x 512, K = 25':36s} core {statistics.median(core):8.3f} s   "
          f"python {statistics.median(py):8.3f} s   overhead {(statistics.median(ratios) - 1) * 100:+.2f} % "
          f"(pairs: {', '.join(f'{(r - 1) * 100:+.2f}' for r in ratios)} %; same kernel bit for bit)"
          f"   load {load()}")


def main():
    print(f"load: {load()}, cores {len(os.sched_getaffinity(0))}")
    small = kernel_power_spectrum(stroke_kernel(3, [[0, 1], [2, 1]]), 16)
    for _ in range(3):
        retrieval("retrieval N=16 K=3 1 x 101, 1 thread", small, 3, 1, 101, 2000, seed=1,
                  num_threads=1)
    big = kernel_power_spectrum(stroke_kernel(25, [[1, 12], [8, 3], [15, 20], [23, 6]]), 128)
    retrieval("retrieval N=128 K=25 8 x 600, 8 threads", big, 25, 8, 600, 15, seed=1,
              num_threads=8)
    if photograph_core_available():
        estimate(int(os.environ.get("KT_ESTIMATE_PAIRS", "9")))
    else:
        print("estimate_kernel 512 x 512: not measured (no photograph core in this build)")


if __name__ == "__main__":
    main()
