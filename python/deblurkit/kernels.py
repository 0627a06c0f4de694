"""Test kernels, their power spectra, how well a kernel was recovered, and
which tries of a retrieval to trust: numpy forms of the toolbox's
strokeKernel, kernelPowerSpectrum, kernelRecoveryScore and rankKernels,
with the same rules and error identifiers.  Coordinates and indices count
from 0, as everywhere in Python."""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike

from ._errors import RefusedValueError

__all__ = ["stroke_kernel", "kernel_power_spectrum", "kernel_recovery_score", "rank_kernels"]


def _is_whole_positive(value) -> bool:
    array = np.asarray(value)
    return bool(array.ndim == 0 and array.dtype.kind in "iuf" and np.isfinite(array)
                and array == np.trunc(array) and array >= 1)


def _real_matrix(value) -> np.ndarray | None:
    array = np.asarray(value)
    if array.dtype.kind not in "biuf" or array.ndim != 2 or array.size == 0:
        return None
    return array.astype(np.float64)


def stroke_kernel(side: int, points: ArrayLike, width: float = 0.0) -> np.ndarray:
    """Blur kernel of a curved motion stroke, as made by camera shake.

    Draws a Catmull-Rom spline through the points onto a ``side x side``
    grid; the camera's dwell is given per point and varies smoothly in
    between, so a slow part of the movement is brighter.

    Parameters
    ----------
    side : int
        The side of the square kernel, in pixels.
    points : (M, 2) or (M, 3) array_like, M >= 2
        Per row the column and the row of a point (0 .. side-1, fractions
        allowed) and, optionally, its dwell (a positive weight, default 1).
    width : float, optional
        Standard deviation in pixels of a Gaussian that thickens the stroke
        (0: about two pixels thin).

    Returns
    -------
    kernel : (side, side) ndarray of float64
        Non-negative, summing to 1.  With the points' coordinates increased
        by 1 it is ``strokeKernel(side, points, width)`` of Octave (to
        rounding).

    Examples
    --------
    >>> from deblurkit import stroke_kernel
    >>> k = stroke_kernel(15, [[1, 11], [5, 4], [10, 3], [13, 8]])   # a hook
    >>> round(float(k.sum()), 12)
    1.0
    """
    if not _is_whole_positive(side):
        raise RefusedValueError("strokeKernel:side", "side must be a positive whole number")
    side = int(side)
    p = np.asarray(points)
    if not (p.dtype.kind in "iuf" and p.ndim == 2 and p.shape[0] >= 2 and p.shape[1] in (2, 3)
            and np.all(np.isfinite(p))):
        raise RefusedValueError("strokeKernel:points",
                                "points must be a finite M x 2 or M x 3 matrix with M >= 2")
    p = p.astype(np.float64)
    outside = np.flatnonzero(np.any((p[:, :2] < 0) | (p[:, :2] > side - 1), axis=1))
    if outside.size:
        i = int(outside[0])
        raise RefusedValueError(
            "strokeKernel:pointOutside",
            f"point {i}, ({p[i, 0]:g}, {p[i, 1]:g}), lies outside 0 .. {side - 1}, the {side} x {side} kernel")
    if p.shape[1] == 2:
        p = np.column_stack([p, np.ones(p.shape[0])])
    if np.any(p[:, 2] <= 0):
        raise RefusedValueError("strokeKernel:dwell", "the dwell of every point must be positive")
    w = np.asarray(width)
    if not (w.ndim == 0 and w.dtype.kind in "iuf" and np.isfinite(w) and w >= 0):
        raise RefusedValueError("strokeKernel:width", "width must be a finite number of 0 or more")
    width = float(w)
    # The m-file's coordinates count from 1.
    p[:, :2] += 1.0

    padded = np.vstack([2 * p[0] - p[1], p, 2 * p[-1] - p[-2]])
    pieces = []
    for s in range(p.shape[0] - 1):
        q = padded[s:s + 4]
        chord = np.linalg.norm(q[2, :2] - q[1, :2])
        t = np.linspace(0.0, 1.0, max(2, int(np.ceil(40 * chord))))[:-1, None]
        basis = 0.5 * np.hstack([-t**3 + 2 * t**2 - t, 3 * t**3 - 5 * t**2 + 2,
                                 -3 * t**3 + 4 * t**2 + t, t**3 - t**2])
        pieces.append(basis @ q)
    pieces.append(p[-1:])
    samples = np.vstack(pieces)

    steps = np.sqrt(np.sum(np.diff(samples[:, :2], axis=0) ** 2, axis=1))
    lengths = (np.append(steps, 0.0) + np.insert(steps, 0, 0.0)) / 2
    if not np.any(lengths > 0):
        lengths[:] = 1.0          # every point in one place: a dot
    mass = np.maximum(samples[:, 2], 0.0) * lengths

    # Beyond a kernel's side the margin holds no sample, so it is no wider.
    margin = min(int(np.ceil(3 * width)), side) + 1
    size = side + 2 * margin
    grid = np.zeros((size, size))
    c = samples[:, 0] + margin
    r = samples[:, 1] + margin
    c0 = np.floor(c)
    r0 = np.floor(r)
    fc = c - c0
    fr = r - r0
    inside = (c0 >= 1) & (r0 >= 1) & (c0 < size) & (r0 < size)
    c0 = c0[inside].astype(np.intp) - 1
    r0 = r0[inside].astype(np.intp) - 1
    fc, fr, m = fc[inside], fr[inside], mass[inside]
    np.add.at(grid, (r0, c0), m * (1 - fr) * (1 - fc))
    np.add.at(grid, (r0 + 1, c0), m * fr * (1 - fc))
    np.add.at(grid, (r0, c0 + 1), m * (1 - fr) * fc)
    np.add.at(grid, (r0 + 1, c0 + 1), m * fr * fc)

    if width > 0:
        reach = min(int(np.ceil(3 * width)), size)   # taps beyond the grid add nothing
        x = np.arange(-reach, reach + 1, dtype=np.float64)
        g = np.exp(-x**2 / (2 * width**2))
        g /= g.sum()
        # conv2(g, g, grid, 'same'): the central part of each full convolution.
        same = lambda line: np.convolve(line, g)[reach:reach + line.size]
        grid = np.apply_along_axis(same, 0, grid)
        grid = np.apply_along_axis(same, 1, grid)
    kernel = grid[margin:margin + side, margin:margin + side]
    return kernel / kernel.sum()


def kernel_power_spectrum(kernel: ArrayLike, n: int) -> np.ndarray:
    """Exact power spectrum of a blur kernel, centred as the retrieval expects.

    Zero-pads the kernel to ``n x n``, takes its discrete Fourier transform
    and returns the squared modulus with the zero frequency at row and column
    ``n // 2``.  A kernel that sums to 1 gives 1 there.

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import kernel_power_spectrum
    >>> k = np.zeros((7, 7)); k[3, 1:6] = 1 / 5
    >>> round(float(kernel_power_spectrum(k, 32)[16, 16]), 12)
    1.0
    """
    k = _real_matrix(kernel)
    if k is None:
        raise RefusedValueError("kernelPowerSpectrum:kernel", "kernel must be a real, non-empty matrix")
    if not np.all(np.isfinite(k)):
        raise RefusedValueError("kernelPowerSpectrum:kernelNotFinite", "the kernel holds NaN or Inf values")
    if not _is_whole_positive(n):
        raise RefusedValueError("kernelPowerSpectrum:N", "N must be a positive whole number")
    n = int(n)
    if k.shape[0] > n or k.shape[1] > n:
        raise RefusedValueError(
            "kernelPowerSpectrum:size",
            f"the kernel ({k.shape[0]} x {k.shape[1]}) does not fit in an N x N image (N = {n})")
    return np.fft.fftshift(np.abs(np.fft.fft2(k, (n, n))) ** 2)


def _correlation(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """Full cross-correlation: entry (i, j) is sum(a * b) with b[0, 0] on
    a[i - rb + 1, j - cb + 1]."""
    ra, ca = a.shape
    rb, cb = b.shape
    out = np.zeros((ra + rb - 1, ca + cb - 1))
    for i in range(rb):
        for j in range(cb):
            if b[i, j] != 0:
                out[rb - 1 - i:rb - 1 - i + ra, cb - 1 - j:cb - 1 - j + ca] += b[i, j] * a
    return out


def kernel_recovery_score(true_kernel: ArrayLike, kernel: ArrayLike,
                          *, return_aligned: bool = False):
    """Similarity of a recovered kernel to the true one, after the best alignment.

    The largest normalised cross-correlation ``sum(a * b) / (|a| |b|)`` of
    the true kernel a with the recovered kernel b, shifted by whole pixels or
    turned by 180 degrees and shifted: a power spectrum determines a kernel
    only up to both.  1 is a perfect recovery; NaN when either kernel is all
    zero or not finite.

    Parameters
    ----------
    true_kernel, kernel : 2-D array_like of real numbers
    return_aligned : bool, optional
        Also return the recovered kernel as it aligns best, and the true
        kernel, on a common canvas of side ``true.shape + 2 * kernel.shape``.

    Returns
    -------
    score : float
    aligned, reference : ndarray, only with ``return_aligned=True``

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import kernel_recovery_score
    >>> k = np.zeros((9, 9)); k[4, 1:8] = 1; k[3, 6:8] = 1
    >>> round(kernel_recovery_score(k, np.rot90(k, 2)), 12)   # a turn by 180 degrees
    1.0
    """
    a = _real_matrix(true_kernel)
    b = _real_matrix(kernel)
    if a is None or b is None:
        raise RefusedValueError("kernelRecoveryScore:kernel",
                                "trueKernel and kernel must be real, non-empty matrices")
    ra, ca = a.shape
    rb, cb = b.shape
    reference = np.zeros((ra + 2 * rb, ca + 2 * cb))
    reference[rb:rb + ra, cb:cb + ca] = a
    aligned = np.zeros_like(reference)
    score = np.nan
    with np.errstate(all="ignore"):
        scale = np.linalg.norm(a) * np.linalg.norm(b)
    if np.isfinite(scale) and scale > 0:
        for candidate in (b, np.rot90(b, 2)):
            xc = _correlation(a, candidate) / scale
            at = int(np.argmax(xc))
            best = xc.flat[at]
            if np.isnan(score) or best > score:
                score = float(best)
                i, j = np.unravel_index(at, xc.shape)
                aligned = np.zeros_like(reference)
                aligned[i + 1:i + 1 + rb, j + 1:j + 1 + cb] = candidate
    if return_aligned:
        return score, aligned, reference
    return score


def _rank_windows(p: np.ndarray, windows, name: str):
    w_all = np.asarray(windows)
    if w_all.ndim == 2:
        w_all = w_all[None]
    if not (w_all.dtype.kind in "biuf" and w_all.ndim == 3 and w_all.shape[1] == w_all.shape[2]
            and w_all.shape[1] >= 3):
        raise RefusedValueError("rankKernels:windows", f"{name} must be a real T x W x W array with W >= 3")
    n = p.shape[0]
    side = w_all.shape[1]
    if side > n:
        raise RefusedValueError(
            "rankKernels:windows",
            f"{name}: windows of side {side} do not fit in the {n} x {n} spectrum")
    k = side - 2
    o = n // 2 - k // 2
    if o < 0 or o + side > n:
        raise RefusedValueError(
            "rankKernels:windows",
            f"{name}: a window of side {side} does not lie inside the {n} x {n} spectrum")
    norm_p = np.linalg.norm(p)
    scores = np.full(w_all.shape[0], np.inf)
    image = np.zeros((n, n))
    for t, window in enumerate(w_all):
        window = window.astype(np.float64)
        if not np.all(np.isfinite(window)):
            continue
        image[o:o + side, o:o + side] = window
        pw = np.fft.fftshift(np.abs(np.fft.fft2(image)) ** 2)
        total = pw.sum()
        if total > 0:
            scores[t] = np.linalg.norm(pw / total - p) / norm_p
    order = np.argsort(scores, kind="stable")
    return order, scores[order]


def rank_kernels(power_spectrum: ArrayLike, last_kernels: ArrayLike,
                 median_kernels: ArrayLike | None = None):
    """Rank the tries of a retrieval by how well each kernel explains the spectrum.

    Every window is placed where the retrieval cut it from its centred
    kernel image and scored by the relative error between its power
    spectrum and the given one, both scaled to sum 1.  0 is a perfect fit;
    a window that is all zero or not finite scores inf.  Equal scores keep
    the order of the tries.

    Parameters
    ----------
    power_spectrum : (N, N) array_like
        The spectrum given to :func:`retrieve_kernels`.
    last_kernels : (T, W, W) array_like
        Its first result; one (W, W) window is one try.
    median_kernels : (T, W, W) array_like, optional
        Its second result.

    Returns
    -------
    order, scores : (T,) ndarrays
        Try indices (from 0), best first, and their scores.  With
        ``median_kernels``, ``(order, scores, median_order, median_scores)``.

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import kernel_power_spectrum, rank_kernels
    >>> k = np.zeros((9, 9)); k[4, 1:8] = 1; k /= k.sum()
    >>> p = kernel_power_spectrum(k, 32)
    >>> w = np.zeros((2, 11, 11)); w[1, 1:10, 1:10] = k; w[0, 5, 5] = 1
    >>> order, scores = rank_kernels(p, w)
    >>> int(order[0]), bool(scores[0] < 1e-12)
    (1, True)
    """
    p = np.asarray(power_spectrum)
    if not (p.dtype.kind in "biuf" and p.ndim == 2 and p.shape[0] == p.shape[1] and p.size > 0):
        raise RefusedValueError("rankKernels:powerSpectrum",
                                "powerSpectrum must be a real, square, non-empty matrix")
    p = p.astype(np.float64)
    total = p.sum()
    if not (np.isfinite(total) and total > 0 and np.all(np.isfinite(p))):
        raise RefusedValueError("rankKernels:powerSpectrum",
                                "powerSpectrum must be finite with a positive sum")
    p = p / total
    order, scores = _rank_windows(p, last_kernels, "lastKernels")
    if median_kernels is None:
        return order, scores
    if np.shape(median_kernels) != np.shape(last_kernels):
        raise RefusedValueError("rankKernels:medianKernels",
                                "medianKernels must have the size of lastKernels")
    median_order, median_scores = _rank_windows(p, median_kernels, "medianKernels")
    return order, scores, median_order, median_scores
