"""Blur kernels from a power spectrum by phase retrieval over parallel
random tries (the Kelvane module's job)."""

from __future__ import annotations

from typing import Optional, Tuple

import numpy as np
from numpy.typing import ArrayLike

from . import _core
from ._errors import Refused, of_kind
from ._progress import CallReport

__all__ = ["retrieve_kernels"]


# The keywords of retrieve_kernels and the Kelvane options they become.
_OPTION_NAMES = {
    "mode": "mode", "beta_er": "betaER", "beta_hio": "betaHIO", "alpha_ra1": "alphaRA1",
    "alpha_ra2": "alphaRA2", "num_iterations_hio": "numIterationsHIO",
    "num_iterations_er": "numIterationsER", "num_recent_kernels": "numRecentKernels",
    "noise_threshold": "noiseThreshold", "initial_guess": "initialGuess",
    "support_mask": "supportMask", "given_phases": "givenPhases", "seed": "seed",
    "num_threads": "numThreads", "verbose": "verbose",
}


def _options(keywords: dict) -> dict:
    return {option: keywords[keyword] for keyword, option in _OPTION_NAMES.items()}


def _inputs(first: list, options: dict) -> list:
    """Kelvane's inputs: the four, then a pair for every option given."""
    inputs = list(first)
    for name, value in options.items():
        if value is not None:
            inputs += [name, value]
    return inputs


def retrieval_inputs(power_spectrum, kernel_size, num_tries, num_iterations, **keywords) -> list:
    """The inputs of the Kelvane call that retrieve_kernels makes with these
    arguments (its defaults filled in): for benchmarks of the binding."""
    import inspect
    bound = inspect.signature(retrieve_kernels).bind(power_spectrum, kernel_size, num_tries,
                                                     num_iterations, **keywords)
    bound.apply_defaults()
    return _inputs([power_spectrum, kernel_size, num_tries, num_iterations],
                   _options(bound.arguments))


def retrieve_kernels(
    power_spectrum: ArrayLike,
    kernel_size: int,
    num_tries: int,
    num_iterations: int,
    *,
    mode: str = "hio-er",
    beta_er: float = 1.0,
    beta_hio: float = 0.85,
    alpha_ra1: float = 1.0,
    alpha_ra2: float = 0.95,
    num_iterations_hio: int = 250,
    num_iterations_er: int = 50,
    num_recent_kernels: Optional[int] = None,
    noise_threshold: float = 0.0,
    initial_guess: Optional[ArrayLike] = None,
    support_mask: Optional[ArrayLike] = None,
    given_phases: Optional[ArrayLike] = None,
    seed: Optional[int] = None,
    num_threads: Optional[int] = None,
    verbose: bool = False,
) -> Tuple[np.ndarray, np.ndarray]:
    """Estimate a small blur kernel from a power spectrum by phase retrieval.

    Every try starts from random Fourier phases and runs ``num_iterations``
    iterations of phase retrieval: the measured modulus is imposed in the
    Fourier domain, the support and positivity in the object domain,
    through the update rule of the mode.  The tries are independent and run
    in parallel on all cores (or ``num_threads``), with the GIL released.
    Most tries stagnate: run many, and rank them with :func:`rank_kernels`.
    Ctrl-C ends a call within a second with ``KeyboardInterrupt``.

    Parameters
    ----------
    power_spectrum : (N, N) array_like
        Power spectrum of the blurred image (or of the kernel), centred: the
        zero frequency at ``[N // 2, N // 2]``, as
        ``np.fft.fftshift(abs(np.fft.fft2(x)) ** 2)`` gives it.  Finite and
        not negative (pass ``np.maximum(p, 0)`` for an estimate).
    kernel_size : int
        K, the side of the kernel in pixels.  The window of side K + 2 must
        fit in the spectrum.
    num_tries : int
        Number of independent tries (0 or more).
    num_iterations : int
        Iterations per try; more than 100.
    mode : {"hio-er", "er", "hio", "hpr", "raar"}, optional
        Update rule: error reduction, hybrid input-output, ``num_iterations_hio``
        hio iterations then ``num_iterations_er`` er iterations repeated,
        hybrid projection reflection, relaxed averaged alternating
        reflections (the last two give no median kernels: all zero).
    beta_er, beta_hio : float, optional
        Weight of the constraint correction of the er rule; feedback weight
        of the hio rule.
    alpha_ra1, alpha_ra2 : float, optional
        Relaxation of the modulus step in iterations 1 to 50 and from 51 on
        (1: impose the measured modulus exactly).
    num_iterations_hio, num_iterations_er : int, optional
        The hio-er period.
    num_recent_kernels : int, optional
        Most recent kernels kept for the median (default
        ``min(num_iterations - 100, 250)``).
    noise_threshold : float, optional
        Samples of the kernel image below it are set to 0.
    initial_guess : (N, N) array_like, optional
        Starting object in place of random phases, laid out as the
        transform sees it: not centred and transposed with respect to
        ``power_spectrum`` (``np.fft.ifftshift(c).T`` for an image ``c``
        centred like the spectrum).
    support_mask : (N, N) array_like of bool, optional
        Where the object may be nonzero, laid out like ``initial_guess``.
    given_phases : (N, N) array_like, optional
        Fourier phases to impose, NaN where none is given, laid out like
        ``initial_guess``.
    seed : int, optional
        0 to 2**32 - 1: the same call gives bit-identical results in every
        session and on any number of threads.  Without it, every call gets
        a seed no earlier call of the process had.
    num_threads : int, optional
        At most this many threads run tries (default: every core).
    verbose : bool, optional
        Show progress: a bar on a terminal, otherwise a line a second.

    Returns
    -------
    last_kernels, median_kernels : (num_tries, K + 2, K + 2) ndarray
        Per try the window of its last iteration (not normalised) and its
        robust median kernel (summing to 1).  ``last_kernels[j]`` equals
        ``lastKernels(:, :, j + 1)`` of ``Kelvane`` in Octave for the same
        arguments and seed, bit for bit.

    Raises
    ------
    RefusedValueError, RefusedTypeError
        For every call that Kelvane refuses, with its identifier
        (``error.identifier``, e.g. ``"Kelvane:kernelSize"``) and message.

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import kernel_power_spectrum, rank_kernels, retrieve_kernels
    >>> k = np.zeros((9, 9)); k[4, 1:8] = 1; k[3, 6:8] = 1; k /= k.sum()
    >>> p = kernel_power_spectrum(k, 64)
    >>> last, median = retrieve_kernels(p, 9, 8, 600, seed=1)
    >>> last.shape
    (8, 11, 11)
    >>> order, scores, median_order, median_scores = rank_kernels(p, last, median)
    >>> best = median[median_order[0]]
    """
    options = _options(locals())
    inputs = _inputs([power_spectrum, kernel_size, num_tries, num_iterations], options)
    try:
        last, median, _ = _core.retrieve(inputs, CallReport("Kelvane", "iterations"))
    except Refused as error:
        named = {"powerSpectrum": power_spectrum, "kernelSize": kernel_size, "numTries": num_tries,
                 "numIterations": num_iterations, **options}
        raise of_kind(error, named, text=("mode",)) from None
    return last, median
