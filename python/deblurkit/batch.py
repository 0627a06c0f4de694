"""Many photographs at once: one task per photograph, on a Dask cluster or
locally, each result written as it finishes, a batch resumed without
redoing what is done."""

from __future__ import annotations

import os
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, Iterable, Optional, Sequence, Union

import numpy as np

from ._errors import Refused
from ._progress import Progress
from .images import kernel_picture, read_image, write_atomically, write_image

__all__ = ["deblur_batch", "BatchResult", "deblur_photograph", "threads_per_task"]

# Where a batch keeps each photograph's kernel: written last, it marks the
# photograph as done, and a resumed batch returns it without redoing it.
RECORDS = ".deblurkit"

Photo = Union[str, os.PathLike, np.ndarray]


def deblur_photograph(image: np.ndarray, kernel_size: int, num_threads: Optional[int],
                      estimate_options: dict, deblur_options: dict):
    """The job of one photograph: its kernel, then the sharp image."""
    from .photograph import deblur_image, estimate_kernel
    kernel, _ = estimate_kernel(image, kernel_size, num_threads=num_threads, **estimate_options)
    return kernel, deblur_image(image, kernel, num_threads=num_threads, **deblur_options)


def untrusted_kernel_warnings(run: Callable):
    """``run()``'s result and the messages of the UntrustedKernelWarning it
    raised, caught so that the caller can report them once per photograph
    (other warnings pass on as they were)."""
    from .photograph import UntrustedKernelWarning
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        value = run()
    untrusted = []
    for w in caught:
        if issubclass(w.category, UntrustedKernelWarning):
            untrusted.append(_one_line(w.message))
        else:
            warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
    return value, untrusted


def _run_task(photo: Photo, kernel_size: int, thread_table: Dict[str, int], work: Callable,
              estimate_options: dict, deblur_options: dict, num_threads: Optional[int] = None):
    """One photograph on a worker: ("done", kernel, sharp, untrusted), or
    ("failed", its one-line text, None, [])."""
    try:
        from distributed import get_worker
        from distributed.comm import get_address_host
        worker = get_worker()
        if num_threads is None:
            num_threads = thread_table.get(get_address_host(worker.address)) or max(
                1, _cores() // max(1, worker.state.nthreads))
    except (ImportError, ValueError):
        pass
    try:
        image = read_image(photo) if not isinstance(photo, np.ndarray) else photo
    except (OSError, ValueError) as error:
        return "failed", f"cannot read it: {_one_line(error)}", None, []
    try:
        (kernel, sharp), untrusted = untrusted_kernel_warnings(
            lambda: work(image, kernel_size, num_threads, estimate_options, deblur_options))
    except Refused as error:
        return "failed", f"{error.identifier}: {_one_line(error)}", None, []
    return "done", np.asarray(kernel), sharp, untrusted


def _one_line(error: BaseException) -> str:
    return " ".join(str(error).split()) or type(error).__name__


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def threads_per_task(client) -> Dict[str, int]:
    """Per machine (host address) the core's threads for each task there:
    the machine's cores shared among the task slots of all its workers, so
    that the workers of one machine do not oversubscribe it.  A worker
    restarted on the machine later finds its share under the same host."""
    info = client.scheduler_info()["workers"]
    cores = client.run(_cores)
    slots: Dict[str, int] = {}
    machine_cores: Dict[str, int] = {}
    for address, worker in info.items():
        slots[worker["host"]] = slots.get(worker["host"], 0) + worker["nthreads"]
        machine_cores[worker["host"]] = cores.get(address, 1)
    return {host: max(1, machine_cores[host] // slots[host]) for host in slots}


@dataclass
class BatchResult:
    """What a batch did: per photograph name its kernel (photographs done in
    an earlier run of the batch included), the names written in this run in
    the order they finished, per failed name its one-line reason, and per
    name written whose kernel estimate_kernel judged not to be trusted the
    warning's text (the results are written all the same)."""

    kernels: Dict[str, np.ndarray] = field(default_factory=dict)
    written: list = field(default_factory=list)
    failed: Dict[str, str] = field(default_factory=dict)
    untrusted: Dict[str, str] = field(default_factory=dict)

    @property
    def ok(self) -> bool:
        return not self.failed


def _names(photos: Sequence[Photo]) -> list:
    names = []
    for index, photo in enumerate(photos):
        names.append(f"photo-{index:05d}" if isinstance(photo, np.ndarray) else Path(photo).stem)
    seen = {}
    for name, photo in zip(names, photos):
        if name in seen:
            raise ValueError(f"two photographs would write the same results {name!r}: "
                             f"{seen[name]!r} and {photo!r}; give them different names")
        seen[name] = photo
    return names


class _Writer:
    """Writes each finished photograph once, atomically: the sharp image,
    the kernel's picture and numbers when asked, and last the record."""

    def __init__(self, out_dir: Path, image_format: str, bits: Optional[int],
                 kernel_image: bool, kernel_numbers: bool) -> None:
        self.out_dir = out_dir
        self.records = out_dir / RECORDS
        self.records.mkdir(parents=True, exist_ok=True)
        self.image_format = image_format.lstrip(".")
        self.bits = bits
        self.kernel_image = kernel_image
        self.kernel_numbers = kernel_numbers

    def record(self, name: str) -> Path:
        return self.records / f"{name}.kernel.npy"

    def done(self, name: str) -> Optional[np.ndarray]:
        path = self.record(name)
        return np.load(path) if path.exists() else None

    def write(self, name: str, kernel: np.ndarray, sharp: np.ndarray) -> None:
        write_image(self.out_dir / f"{name}.{self.image_format}", sharp, bits=self.bits)
        if self.kernel_image:
            write_image(self.out_dir / f"{name}.kernel.png", kernel_picture(kernel))
        if self.kernel_numbers:
            write_atomically(self.out_dir / f"{name}.kernel.txt",
                             lambda target: np.savetxt(target, kernel, fmt="%.17g"))
        write_atomically(self.record(name), lambda target: np.save(target, kernel))


def deblur_batch(
    photos: Iterable[Photo],
    kernel_size: int,
    out_dir: Union[str, os.PathLike],
    *,
    client=None,
    image_format: str = "png",
    bits: Optional[int] = None,
    kernel_image: bool = False,
    kernel_numbers: bool = False,
    estimate_options: Optional[dict] = None,
    deblur_options: Optional[dict] = None,
    num_threads: Optional[int] = None,
    progress: bool = False,
    work: Callable = deblur_photograph,
) -> BatchResult:
    """Estimate the kernel of many photographs and deblur them, one task each.

    With a ``dask.distributed.Client``, every photograph is one task on the
    cluster; each task runs the core on its share of its machine's cores
    (:func:`threads_per_task`).  Without one, the
    photographs run here one after another, each on every core.  Results
    are written into ``out_dir`` as each photograph finishes, by this
    process alone and atomically: ``<name>.<image_format>`` (the sharp
    image), on request ``<name>.kernel.png`` and ``<name>.kernel.txt``, and
    last the kernel in ``.deblurkit/<name>.kernel.npy``, which marks the
    photograph as done.  A batch run again into the same ``out_dir`` skips
    the photographs done before.  When a worker dies, the cluster redoes its
    photographs elsewhere; none is lost and none written twice.

    Parameters
    ----------
    photos : iterable of paths or arrays
        Paths are read where the task runs (the workers must see them);
        arrays are named ``photo-00000``, ``photo-00001``, ... by position.
        ``<name>`` is a path's file name without its extension.
    kernel_size : int
        As for :func:`estimate_kernel`.
    out_dir : path
        Created when missing.
    client : dask.distributed.Client, optional
    image_format : str, optional
        "png", "tif" or "jpg".
    bits : {8, 16}, optional
        Depth of the sharp images (default: that of each photograph).
    kernel_image, kernel_numbers : bool, optional
        Also write the kernel as a picture and as numbers.
    estimate_options, deblur_options : dict, optional
        Keyword arguments of :func:`estimate_kernel` and :func:`deblur_image`.
    num_threads : int, optional
        Threads of every photograph's job (default: a fair share, above).
    progress : bool, optional
        Show a progress bar (a line a second when not on a terminal).
    work : callable, optional
        The job of one photograph, ``work(image, kernel_size, num_threads,
        estimate_options, deblur_options) -> (kernel, sharp)``.

    Returns
    -------
    BatchResult
        ``kernels`` by name; ``failed`` by name with a one-line reason (a
        file that cannot be read fails alone, the others go on);
        ``untrusted`` by name with the text of the kernel's warning (caught
        in the task, so that it reaches the caller from a cluster too).

    Examples
    --------
    >>> from dask.distributed import Client, LocalCluster   # doctest: +SKIP
    >>> client = Client(LocalCluster(n_workers=4, threads_per_worker=1))  # doctest: +SKIP
    >>> result = deblur_batch(["a.jpg", "b.jpg"], 25, "sharp", client=client)  # doctest: +SKIP
    >>> result.kernels["a"].shape                          # doctest: +SKIP
    (25, 25)
    """
    photos = list(photos)
    names = _names(photos)
    writer = _Writer(Path(out_dir), image_format, bits, kernel_image, kernel_numbers)
    estimate_options = dict(estimate_options or {})
    deblur_options = dict(deblur_options or {})
    result = BatchResult()
    todo = []
    for name, photo in zip(names, photos):
        kernel = writer.done(name)
        if kernel is None:
            todo.append((name, photo))
        else:
            result.kernels[name] = kernel
    bar = Progress("deblurkit", len(todo), "photographs") if progress and todo else None

    def finish(name: str, outcome) -> None:
        status, value, sharp, untrusted = outcome
        if status == "done":
            writer.write(name, value, sharp)
            result.kernels[name] = value
            result.written.append(name)
            if untrusted:
                result.untrusted[name] = "; ".join(untrusted)
        else:
            result.failed[name] = value
        if bar is not None:
            bar.update(len(result.written) + len(result.failed))

    try:
        if client is None:
            for name, photo in todo:
                finish(name, _run_task(photo, kernel_size, {}, work, estimate_options,
                                       deblur_options, num_threads))
        elif todo:
            from distributed import as_completed
            table = threads_per_task(client)
            futures = {}
            for name, photo in todo:
                future = client.submit(_run_task, photo, kernel_size, table, work,
                                       estimate_options, deblur_options, num_threads, pure=False,
                                       key=f"deblurkit-{name}-{os.getpid()}-{id(result)}")
                futures[future] = name
            for future in as_completed(futures):
                finish(futures[future], future.result())
    finally:
        if bar is not None:
            bar.close(f"{len(result.written)} written, {len(result.failed)} failed "
                      f"in {bar.seconds():.1f} s")
    return result
