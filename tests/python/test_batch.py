"""The batch of photographs: locally and on a Dask LocalCluster of worker
processes, with a cheap job in place of the photograph core (the batch
machinery does not depend on what the job computes).  Results are written
as they finish, once each; a batch resumes without redoing; a worker killed
mid-batch loses nothing; a bad file fails alone."""

import os
import signal
import threading
import time
from pathlib import Path

import numpy as np
import pytest

from deblurkit import deblur_batch
from deblurkit.batch import RECORDS, _cores
from deblurkit.images import write_image


def logged_job(image, kernel_size, num_threads, estimate_options, deblur_options):
    """Kernel: the photograph's first value; sharp: the photograph.  Each
    start is logged (value, process, threads) before the job's pause."""
    value = int(image.flat[0])
    with open(estimate_options["log"], "a") as log:
        log.write(f"{value} {os.getpid()} {num_threads}\n")
    time.sleep(estimate_options.get("pause", 0.0))
    return np.full((kernel_size, kernel_size), float(value)), image


def starts(log: Path) -> list:
    if not log.exists():
        return []
    return [tuple(int(v) if v != "None" else None for v in line.split())
            for line in log.read_text().splitlines()]


def photographs(folder: Path, count: int) -> list:
    paths = []
    for value in range(count):
        path = folder / f"photo{value:02d}.png"
        write_image(path, np.full((6, 7, 3), value, np.uint8))
        paths.append(path)
    return paths


def check_outputs(out: Path, result, count: int) -> None:
    assert sorted(result.kernels) == [f"photo{v:02d}" for v in range(count)]
    for value in range(count):
        name = f"photo{value:02d}"
        assert result.kernels[name][0, 0] == value
        assert np.load(out / RECORDS / f"{name}.kernel.npy")[0, 0] == value
        assert (out / f"{name}.png").exists()
    leftovers = [p.name for p in out.rglob(".*-*") if p.is_file()]
    assert leftovers == [], "temporary files left behind"


def test_local_batch_writes_resumes_and_reports_bad_files(tmp_path):
    paths = photographs(tmp_path, 5)
    (tmp_path / "broken.jpg").write_bytes(b"not a picture")
    log = tmp_path / "log"
    out = tmp_path / "out"
    result = deblur_batch(paths + [tmp_path / "broken.jpg"], 3, out, kernel_numbers=True,
                          work=logged_job, estimate_options={"log": str(log)})
    assert result.written == [f"photo{v:02d}" for v in range(5)]
    assert list(result.failed) == ["broken"] and "\n" not in result.failed["broken"]
    check_outputs(out, result, 5)
    np.testing.assert_array_equal(np.loadtxt(out / "photo03.kernel.txt"), np.full((3, 3), 3.0))

    # Run again: nothing is redone; with one record gone, only that one.
    (out / RECORDS / "photo02.kernel.npy").unlink()
    again = deblur_batch(paths, 3, out, work=logged_job, estimate_options={"log": str(log)})
    assert again.written == ["photo02"]
    assert [s[0] for s in starts(log)] == [0, 1, 2, 3, 4, 2]
    check_outputs(out, again, 5)


def test_arrays_are_named_by_position_and_names_must_differ(tmp_path):
    images = [np.full((4, 4), v, np.uint16) for v in (7, 9)]
    result = deblur_batch(images, 3, tmp_path, work=logged_job,
                          estimate_options={"log": str(tmp_path / "log")})
    assert sorted(result.kernels) == ["photo-00000", "photo-00001"]
    assert result.kernels["photo-00001"][0, 0] == 9
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    with pytest.raises(ValueError, match="same results"):
        deblur_batch([tmp_path / "a" / "x.png", tmp_path / "b" / "x.png"], 3, tmp_path)


@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_cluster_batch_survives_a_killed_worker(tmp_path, cluster_client):
    count = 12
    paths = photographs(tmp_path, count)
    log = tmp_path / "log"
    out = tmp_path / "out"
    killed = {}

    def kill_a_busy_worker():
        deadline = time.monotonic() + 60
        while len(starts(log)) < 4 and time.monotonic() < deadline:
            time.sleep(0.02)
        value, pid, _ = starts(log)[-1]
        killed.update(value=value, pid=pid)
        os.kill(pid, signal.SIGKILL)

    killer = threading.Thread(target=kill_a_busy_worker)
    killer.start()
    result = deblur_batch(paths, 3, out, client=cluster_client, work=logged_job,
                          estimate_options={"log": str(log), "pause": 0.5})
    killer.join()

    assert sorted(result.written) == sorted(set(result.written)) == sorted(result.kernels)
    check_outputs(out, result, count)
    values = [s[0] for s in starts(log)]
    assert values.count(killed["value"]) >= 2, "the killed worker's photograph was not redone"
    assert set(values) == set(range(count))
    # Three single-slot workers on this machine share its cores.
    assert {s[2] for s in starts(log)} == {max(1, _cores() // 3)}

    # The batch again: everything is done, nothing runs.
    again = deblur_batch(paths, 3, out, client=cluster_client, work=logged_job,
                         estimate_options={"log": str(log)})
    assert again.written == [] and len(again.kernels) == count
    assert len(starts(log)) == len(values)


def warning_job(image, kernel_size, num_threads, estimate_options, deblur_options):
    """logged_job's results, with estimate_kernel's warning for odd values."""
    import warnings
    from deblurkit import UntrustedKernelWarning
    value = int(image.flat[0])
    if value % 2:
        warnings.warn(UntrustedKernelWarning("estimateKernel:untrustedPointKernel",
                                             "estimateKernel: the kernel is not to be trusted: "
                                             "it is close to a point"))
    return np.full((kernel_size, kernel_size), float(value)), image


def test_untrusted_kernels_are_reported_by_name_and_still_written(tmp_path):
    paths = photographs(tmp_path, 4)
    result = deblur_batch(paths, 3, tmp_path / "out", work=warning_job)
    assert result.written == [f"photo{v:02d}" for v in range(4)] and not result.failed
    assert sorted(result.untrusted) == ["photo01", "photo03"]
    assert result.untrusted["photo01"].endswith("it is close to a point")
