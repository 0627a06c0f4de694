"""Projections of square images along integer directions with digital lines
(the Torvish module's job)."""

from __future__ import annotations

import warnings

import numpy as np
from numpy.typing import ArrayLike

from . import _core

__all__ = ["project_lines", "project_lines_grouped", "project_directions"]


def _single(value):
    """A direction component of the single form: several values as a row
    (1 x n), as Octave's [1 2] is, so that the call keeps its form."""
    array = np.asarray(value)
    return array.reshape(1, -1) if array.ndim == 1 else value


def _project(inputs: list, output_count: int):
    bins, grouped, notice = _core.project(inputs, output_count)
    if notice:
        warnings.warn(notice.strip(), stacklevel=3)
    return bins, grouped


def project_lines(image: ArrayLike, x: float, y: float, *, mean: bool = False) -> np.ndarray:
    """Project a square image along one integer direction.

    Traces 2N parallel digital lines along the direction (x, -y) across the
    N x N image.  Per line, the bin is the sum of the line's valid samples, or
    with ``mean=True`` their mean times the largest sample count of the
    call.  Samples of 100 or more and NaN are missing; a bin with too few
    valid samples is NaN.

    Parameters
    ----------
    image : (N, N) array_like of real numbers
        The image; element ``image[i, j]`` is row i, column j.
    x, y : float
        The direction; their integer parts are used (truncated toward 0).
    mean : bool, optional
        Mean mode instead of sum mode.

    Returns
    -------
    bins : (2N,) ndarray of float64
        The same bins as ``Torvish(x, y, image, mean)`` in Octave.

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import project_lines
    >>> image = np.arange(64.0).reshape(8, 8)
    >>> project_lines(image, 3, 1, mean=True).shape
    (16,)
    """
    return _project([_single(x), _single(y), image, bool(mean)], 1)[0]


def project_lines_grouped(image: ArrayLike, x: float, y: float, *, mean: bool = False) -> np.ndarray:
    """The grouped variant of :func:`project_lines` (Torvish's second output).

    For shallow directions (``abs(y) < x``) the bins come in groups of four
    that take samples only where the group's first line is inside the image,
    and the last eight bins are NaN; diagonal directions give the bins of
    :func:`project_lines`.  A steep direction gives a warning and zeros.

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import project_lines_grouped
    >>> project_lines_grouped(np.ones((16, 16)), 4, 1).shape
    (32,)
    """
    return _project([_single(x), _single(y), image, bool(mean)], 2)[1]


def project_directions(x: ArrayLike, y: ArrayLike, image_x: ArrayLike, image_y: ArrayLike) -> np.ndarray:
    """Project a pair of images along many directions in parallel (mean mode).

    Direction j, ``(x[j], y[j])``, is projected along ``(x[j], -y[j])`` on
    ``image_y`` when ``abs(x[j]) > abs(y[j])``, otherwise along
    ``(y[j], -x[j])`` on the transpose of ``image_x``, so that every direction
    is shallow or diagonal for the image it reads.  This is
    ``Torvish(x, y, image_x.', image_y)`` in Octave: pass ``image_x`` itself,
    not its transpose.  Ctrl-C interrupts it (``KeyboardInterrupt``).

    Parameters
    ----------
    x, y : (K,) array_like of real numbers
        The directions (one or more); their integer parts are used.
    image_x, image_y : (N, N) array_like of real numbers
        The two images.

    Returns
    -------
    bins : (K, 2N) ndarray of float64
        Row j holds direction j's bins.

    Examples
    --------
    >>> import numpy as np
    >>> from deblurkit import project_directions
    >>> image = np.arange(256.0).reshape(16, 16) / 4
    >>> project_directions([3, 1, 2], [1, 3, -2], image, image).shape
    (3, 32)
    """
    x_vec = np.asarray(x)
    if x_vec.size == 1 and np.size(y) == 1:
        # The core takes a batch from two directions on: run the one twice.
        bins = project_directions(np.repeat(x_vec.reshape(-1), 2),
                                  np.repeat(np.asarray(y).reshape(-1), 2), image_x, image_y)
        return bins[:1]
    image_x = np.asarray(image_x)
    image_x_transposed = image_x.T if image_x.ndim == 2 else image_x
    return _project([x_vec, y, image_x_transposed, image_y], 1)[0]
