"""deblurkit: blur kernels of shaken photographs, and the sharp photographs.

The same C++ cores as the Octave modules Kelvane and Torvish and the
toolbox's photograph path, with numpy arrays in and out; results are bit for
bit those of the Octave path for the same arguments and seed.

Functions
---------
retrieve_kernels
    Blur kernels from a power spectrum by phase retrieval over parallel tries.
rank_kernels
    Which tries to trust.
project_lines, project_lines_grouped, project_directions
    Digital-line projections of square images.
stroke_kernel, kernel_power_spectrum, kernel_recovery_score
    Test kernels, their spectra, and how well a kernel was recovered.
estimate_kernel, deblur_image
    From a blurred photograph to its kernel and a sharp image; a kernel not
    to be trusted issues an :class:`UntrustedKernelWarning`.
deblur_batch
    Many photographs, locally or on a Dask cluster.

Refused calls raise :class:`RefusedValueError` or :class:`RefusedTypeError`
(subclasses of ``ValueError`` and ``TypeError``) whose ``identifier`` is the
Octave path's error identifier.
"""

import os as _os

from . import _core
from ._errors import Refused, RefusedTypeError, RefusedValueError
from .batch import BatchResult, deblur_batch
from .kernels import kernel_power_spectrum, kernel_recovery_score, rank_kernels, stroke_kernel
from .photograph import (EstimateInfo, UntrustedKernelWarning, deblur_image, estimate_kernel,
                         photograph_core_available)
from .projection import project_directions, project_lines, project_lines_grouped
from .retrieval import retrieve_kernels

__version__ = "0.1.0"

# The worker threads of a call are not copied by a fork: the package ends
# them before one, so that a forked child (multiprocessing's 'fork' start
# method) starts its own.
if hasattr(_os, "register_at_fork"):
    _os.register_at_fork(before=_core._before_fork, after_in_child=_core._after_fork_in_child)

__all__ = [
    "Refused", "RefusedTypeError", "RefusedValueError",
    "retrieve_kernels", "rank_kernels",
    "project_lines", "project_lines_grouped", "project_directions",
    "stroke_kernel", "kernel_power_spectrum", "kernel_recovery_score",
    "estimate_kernel", "deblur_image", "EstimateInfo", "UntrustedKernelWarning", "photograph_core_available",
    "deblur_batch", "BatchResult",
]
