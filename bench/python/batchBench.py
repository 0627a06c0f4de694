"""A Dask batch of 64 photographs on a LocalCluster of 4 single-slot worker
processes, against 16 times one photograph on one worker's share of the
cores (cores // 4 threads), timed in the same run (before and after the
batch).  Target: the batch at most 1.2 times that.  The CPU seconds a
photograph, alone and in the batch, tell the batch's own cost from time
spent waiting for cores that other programs hold.  Without the photograph
core, a stand-in job of fixed work through the retrieval core (16 tries of
600 iterations at N = 128 per photograph) measures the batch machinery the
same way."""

import os
import sys
import tempfile
import time

import numpy as np

from deblurkit import (deblur_batch, kernel_power_spectrum, photograph_core_available,
                       retrieve_kernels, stroke_kernel)
from deblurkit.batch import _cores, deblur_photograph

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/camera.png"
WORKERS = 4
COUNT = 64


def stand_in(image, kernel_size, num_threads, estimate_options, deblur_options):
    """Fixed work per photograph through the core's threads."""
    p = kernel_power_spectrum(stroke_kernel(kernel_size, [[1, 12], [8, 3], [15, 20], [23, 6]]), 128)
    last, median = retrieve_kernels(p, kernel_size, 16, 600, seed=int(image.flat[0]),
                                    num_threads=num_threads)
    return median[0], image


def _cpu_seconds():
    import resource
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    from distributed import Client, LocalCluster
    from deblurkit.images import read_image, write_image

    job = deblur_photograph if photograph_core_available() else stand_in
    share = max(1, _cores() // WORKERS)
    print(f"load: {open('/proc/loadavg').read().split()[:3]}, cores {_cores()}, "
          f"job {'estimate_kernel + deblur_image' if job is deblur_photograph else 'stand-in'}")
    with tempfile.TemporaryDirectory() as folder:
        photo = read_image(PHOTO)
        paths = []
        for i in range(COUNT):
            path = os.path.join(folder, f"p{i:02d}.png")
            write_image(path, np.roll(photo, i, axis=1))
            paths.append(path)
        options = {"seed": 1} if job is deblur_photograph else {}
        job(photo, 25, share, options, {})      # plans and caches warm
        singles, single_cpu = [], []

        def time_singles():
            for _ in range(3):
                started, cpu = time.perf_counter(), time.process_time()
                job(photo, 25, share, options, {})
                singles.append(time.perf_counter() - started)
                single_cpu.append(time.process_time() - cpu)

        time_singles()
        with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=40) as cluster, Client(cluster) as client:
            deblur_batch(paths[:WORKERS], 25, os.path.join(folder, "warm"), client=client, work=job,
                         estimate_options=options)
            workers_cpu = client.run(_cpu_seconds)
            started, cpu = time.perf_counter(), time.process_time()
            result = deblur_batch(paths, 25, os.path.join(folder, "out"), client=client, work=job,
                                  estimate_options=options)
            batch = time.perf_counter() - started
            batch_cpu = time.process_time() - cpu + sum(
                after - workers_cpu[address] for address, after in client.run(_cpu_seconds).items())
        # Before and after the batch, so that a change of the machine's load
        # weighs on both sides.
        time_singles()
        single = float(np.median(singles))
        assert len(result.written) == COUNT and not result.failed
        ideal = COUNT / WORKERS * single
        print(f"one photograph on {share} threads: {single:.3f} s (median of 3 before and 3 after "
              f"the batch: {', '.join(f'{s:.2f}' for s in singles)}), {np.median(single_cpu):.2f} "
              f"CPU seconds")
        print(f"batch of {COUNT} on {WORKERS} workers: {batch:.2f} s = {batch / ideal:.3f} x "
              f"({COUNT} / {WORKERS}) x one photograph (target <= 1.2); "
              f"{batch_cpu / COUNT:.2f} CPU seconds a photograph (workers and this process)")
        print(f"load after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    sys.exit(main())
