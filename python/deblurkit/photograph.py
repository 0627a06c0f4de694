"""From a blurred photograph to its blur kernel and a sharp image (the
toolbox's estimateKernel and deblurImage, on the photograph core)."""

from __future__ import annotations

import sys
import time
import warnings
from dataclasses import dataclass, field
from typing import Optional, Sequence, Tuple

import numpy as np
from numpy.typing import ArrayLike

from . import _core
from ._errors import Refused, of_kind
from ._progress import StageReport

__all__ = ["estimate_kernel", "deblur_image", "EstimateInfo", "UntrustedKernelWarning",
           "photograph_core_available"]


def photograph_core_available() -> bool:
    """True when this build holds the photograph core (estimate_kernel and
    deblur_image work)."""
    return hasattr(_core, "estimate_kernel") and hasattr(_core, "deblur_image")


class UntrustedKernelWarning(UserWarning):
    """:func:`estimate_kernel` judged its kernel not to be trusted.

    ``identifier`` is estimateKernel's warning identifier, one of
    ``"estimateKernel:untrustedKernelSize"`` (the kernel fills its window),
    ``"estimateKernel:untrustedPointKernel"`` (close to a point),
    ``"estimateKernel:untrustedNoBetterThanNoBlur"`` (no better than no
    blur) and ``"estimateKernel:untrustedPrediction"`` (pixels held back
    from the photograph are predicted worse than with no blur).  Turn the warnings off with
    ``warnings.simplefilter("ignore", UntrustedKernelWarning)``, or into
    errors with ``"error"``.
    """

    def __init__(self, identifier: str, message: str) -> None:
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __reduce__(self):  # warnings cross process boundaries too (Dask workers)
        return (type(self), (self.identifier, self.message))


def _require_core() -> None:
    if not photograph_core_available():
        raise NotImplementedError(
            "this build of deblurkit has no photograph core: estimate_kernel and deblur_image "
            "need a source tree with the photograph/ folder")


def _threads(num_threads: Optional[int]) -> int:
    """The core's count of threads: 0 for every core."""
    return 0 if num_threads is None else int(num_threads)


def _say(verbose: bool):
    def say(line: str) -> None:
        if verbose:
            print(line, file=sys.stderr, flush=True)
    return say


@dataclass
class EstimateInfo:
    """What :func:`estimate_kernel` found on the way (``info`` of estimateKernel).

    Attributes
    ----------
    spectrum : (N, N) ndarray
        Centred estimate of the kernel's power spectrum (the retrieval's input).
    starts : (C, K, K) ndarray
        The candidates refined, each start followed by its 180-degree turn.
    start_scores : (C,) ndarray
        Their ranking scores.
    energies : (scales, C) ndarray
        Per scale (coarse to fine) each candidate's energy, NaN once dropped.
    scale_sizes : (scales,) ndarray
        Per scale the kernel side (the refinement works on a window a fifth
        wider than kernel_size and cuts the result back).
    chosen : int
        Index (from 0) of the candidate the result comes from.
    noise_sigma : float
        The noise level used.
    seconds : dict
        Times of the stages: spectrum, kelvane, refinement, verdict, total.
    verdict : str
        ``"good"``, or the reason not to trust the kernel: ``"kernelSize too
        small"``, ``"close to a point"``, ``"no better than no blur"``,
        ``"predicts worse than no blur"``.
    reason : str
        The verdict in a sentence.
    confidence : float
        0 to 1: how far the result lies inside the limits of a trusted one
        (0.5 on a limit).
    diagnostics : dict
        What the verdict is drawn from: ``spectrum_error`` and
        ``spectrum_error_no_blur`` (how far the kernel's power spectrum, and
        that of no blur, lie from the estimate; NaN without one),
        ``spread`` (effective pixels), ``edge_mass`` (share on the
        window's outer ring), ``held_back_error`` and
        ``held_back_error_no_blur`` (mean squared errors of the pixels held
        back from the deblurring, predicted with the kernel and with no
        blur; NaN when the window is under 4 kernel sizes a side).  Empty
        for an image that shows no blur.
    window : tuple of int, or None
        ``(first_row, first_column, height, width)`` of the part of the
        photograph the kernel was refined on, counted from 0:
        ``image[first_row:first_row + height, first_column:first_column + width]``.
        None for an image that shows no blur.
    """

    spectrum: np.ndarray
    starts: np.ndarray
    start_scores: np.ndarray
    energies: np.ndarray
    scale_sizes: np.ndarray
    chosen: int
    noise_sigma: float
    seconds: dict = field(default_factory=dict)
    verdict: str = ""
    reason: str = ""
    confidence: float = 0.0
    diagnostics: dict = field(default_factory=dict)
    window: Optional[Tuple[int, int, int, int]] = None


def estimate_kernel(
    image: ArrayLike,
    kernel_size: int,
    *,
    noise_sigma: Optional[float] = None,
    num_tries: int = 64,
    num_starts: int = 2,
    num_iterations: int = 6,
    scales: Optional[int] = None,
    max_side: float = 512,
    seed: Optional[int] = None,
    initial_kernels: Optional[ArrayLike] = None,
    region: Optional[Sequence[int]] = None,
    num_threads: Optional[int] = None,
    verbose: bool = False,
) -> Tuple[np.ndarray, EstimateInfo]:
    """Estimate the blur kernel of a shaken photograph from the photograph alone.

    Stage 1 estimates the kernel's power spectrum from the photograph's
    derivatives and retrieves starts from it by phase retrieval
    (:func:`retrieve_kernels`); stage 2 refines the best starts, in both
    180-degree orientations, from coarse to fine over an image pyramid,
    alternating the latent sharp image (an L0 prior on its gradients) and
    the kernel (non-negative, summing to 1), and keeps the candidate that
    explains the photograph best.  Then it judges the kernel: ``info.verdict``
    says whether it is to be trusted, and an :class:`UntrustedKernelWarning`
    is issued when it is not.

    Parameters
    ----------
    image : (H, W) or (H, W, 3) array_like
        The photograph: uint8 or uint16 (scaled by their range to [0, 1]) or
        float (on the scale of [0, 1]); RGB is turned to luminance.  NaN
        pixels are missing.  H and W at least 4 * kernel_size.  Pass the
        whole photograph rather than a crop: the window is chosen in it, and
        more photograph gives better kernels.
    kernel_size : int
        The side of the square that holds the blur (3 or more; an upper
        bound is fine).
    noise_sigma : float, optional
        Noise standard deviation on the [0, 1] scale (default: estimated).
    num_tries : int, optional
        Retrieval tries.
    num_starts : int, optional
        Best-ranked retrieved kernels refined, each in both orientations.
    num_iterations : int, optional
        Alternations per scale (half as many again at the finest).
    scales : int, optional
        Pyramid scales (default: down to a kernel of about 5 pixels).
    max_side : float, optional
        The refinement works on the window of at most this side with the
        most usable edges (``np.inf``: the whole image).
    seed : int, optional
        Seed of the retrieval's tries, for repeatable results.
    initial_kernels : (S, K, K) array_like, optional
        Starts of your own in place of stage 1.
    region : (first_row, first_column, height, width), optional
        The part of the photograph to refine the kernel on, counted from 0
        (default: the window that ``max_side`` sets).  Each side at least
        4 * kernel_size.
    num_threads : int, optional
        Threads the core uses (default: every core).
    verbose : bool, optional
        Progress on stderr: estimateKernel's lines (a line per stage and
        scale, and the retrieval's about once a second); where stderr is a
        terminal, a bar over the retrieval's tries and one over the scales
        in place of the retrieval's lines that count its work.

    Returns
    -------
    kernel : (K, K) ndarray of float64
        Non-negative, summing to 1, centred, oriented as a convolution
        kernel, so that ``deblur_image(image, kernel)`` removes the blur.
        Equal bit for bit to estimateKernel's in Octave with the same seed.
    info : EstimateInfo

    Warns
    -----
    UntrustedKernelWarning
        When the verdict is not ``"good"``; its ``identifier`` is
        estimateKernel's.

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import estimate_kernel, deblur_image
    >>> from deblurkit.images import read_image
    >>> photo = read_image("blurred.png")                 # doctest: +SKIP
    >>> kernel, info = estimate_kernel(photo, 25, seed=1)  # doctest: +SKIP
    >>> info.verdict, info.confidence                      # doctest: +SKIP
    ('good', 0.81)
    >>> sharp = deblur_image(photo, kernel)                # doctest: +SKIP
    """
    _require_core()
    started = time.perf_counter()
    if initial_kernels is not None:
        initial = np.asarray(initial_kernels)
        if initial.ndim == 3:   # (S, K, K) here, K x K x S in the core
            initial_kernels = np.transpose(initial, (1, 2, 0))
    if region is not None:
        counted = np.asarray(region)
        if counted.shape == (4,) and counted.dtype.kind in "iuf":   # counted from 1 in the core
            region = counted.astype(np.float64) + [1, 1, 0, 0]
    # The core's inputs, in estimateKernel.m's order, its defaults filled in.
    inputs = [image, kernel_size, noise_sigma, num_tries, num_starts, num_iterations, scales,
              max_side, seed, verbose, initial_kernels, region]
    report = StageReport() if verbose else None
    try:
        kernel, found = _call(_core.estimate_kernel, inputs, _threads(num_threads), report)
    finally:
        if report is not None:
            report.close()
    if found["warning_id"]:
        warnings.warn(UntrustedKernelWarning(
            found["warning_id"], f"estimateKernel: the kernel is not to be trusted: {found['reason']}"),
            stacklevel=2)
    seconds = dict(found["seconds"])
    seconds["total"] = time.perf_counter() - started
    window = found["window"]
    window = (window[0] - 1, window[1] - 1, window[2], window[3]) if window else None
    return kernel, EstimateInfo(found["spectrum"], found["starts"], found["start_scores"],
                                found["energies"], found["scale_sizes"], int(found["chosen"]),
                                float(found["noise_sigma"]), seconds, found["verdict"], found["reason"],
                                float(found["confidence"]), dict(found["diagnostics"]), window)


_ESTIMATE_NAMES = ("blurred", "kernelSize", "noiseSigma", "numTries", "numStarts", "numIterations",
                   "scales", "maxSide", "seed", "verbose", "initialKernels", "region")
_DEBLUR_NAMES = ("blurred", "kernel", "noiseSigma", "lambda", "alpha", "numIterations", "clip",
                 "verbose")


def _call(function, inputs, *arguments):
    """A core call; a refusal of an argument of the wrong kind becomes a
    TypeError."""
    try:
        return function(inputs, *arguments)
    except Refused as error:
        names = _ESTIMATE_NAMES if len(inputs) == len(_ESTIMATE_NAMES) else _DEBLUR_NAMES
        named = {name: value for name, value in zip(names, inputs) if value is not None}
        raise of_kind(error, named) from None


def deblur_image(
    image: ArrayLike,
    kernel: ArrayLike,
    *,
    noise_sigma: Optional[float] = None,
    lambda_: Optional[float] = None,
    alpha: float = 0.8,
    num_iterations: int = 10,
    clip: bool = True,
    num_threads: Optional[int] = None,
    verbose: bool = False,
) -> np.ndarray:
    """Remove a known blur from a photograph (non-blind deconvolution).

    The sharp image minimises the squared residual of its blurred form plus
    ``lambda_`` times the sum of its gradients' magnitudes to the power
    ``alpha``, by half-quadratic splitting with FFTs; the borders are padded
    smoothly so that no ringing frame appears, and NaN pixels are filled in.

    Parameters
    ----------
    image : (H, W) or (H, W, 3) array_like
        uint8, uint16 or float on [0, 1]; each channel of RGB deblurred with
        the same kernel.  H and W at least 3 times the kernel's side.
    kernel : 2-D array_like
        Non-negative with a positive sum (scaled to 1), centred at
        ``[side // 2, side // 2]``.
    noise_sigma : float, optional
        Noise standard deviation on [0, 1] (default: estimated).
    lambda_ : float, optional
        Weight of the prior (default ``1e-5 + 3 * noise_sigma ** 2``).
    alpha : float, optional
        Exponent of the prior, 0 < alpha <= 1.
    num_iterations : int, optional
        Outer steps of the splitting.
    clip : bool, optional
        False: a float result unclipped, the overshoot at edges kept
        (default: clipped to the range of each channel of ``image``).
    num_threads : int, optional
        Threads the core uses (default: every core).
    verbose : bool, optional
        A line per channel with its time.

    Returns
    -------
    sharp : ndarray
        Of the shape and dtype of ``image`` (integers rounded and clipped).

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import deblur_image, stroke_kernel
    >>> k = stroke_kernel(9, [[1, 4], [7, 4]])
    >>> sharp = deblur_image(np.full((64, 64), 0.5), k, noise_sigma=0.01)  # doctest: +SKIP
    """
    _require_core()
    sharp = _call(_core.deblur_image, [image, kernel, noise_sigma, lambda_, alpha, num_iterations, clip,
                                       verbose], _threads(num_threads), _say(bool(verbose)))
    return np.ascontiguousarray(sharp)
