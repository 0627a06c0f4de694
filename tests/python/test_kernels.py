"""The numpy forms of strokeKernel, kernelPowerSpectrum, kernelRecoveryScore
and rankKernels against the toolbox's m-files in Octave: the same values to
rounding (1e-12 relative), the same order of tries, the same refusals."""

import numpy as np
import pytest

from conftest import needs_octave, run_octave
from deblurkit import (RefusedValueError, kernel_power_spectrum, kernel_recovery_score,
                       rank_kernels, stroke_kernel)

STROKES = [
    (15, [[1, 11], [5, 4], [10, 3], [13, 8]], 0.0),
    (25, [[1, 11, 1], [8, 3, 2], [14, 13, 1], [22, 5, 1.5]], 1.0),
    (9, [[0.5, 4.25], [7.5, 4.75]], 0.4),
    (15, [[4, 4], [4, 4]], 0.0),                 # a dot
    (11, [[1, 2], [5, 8], [9, 3]], 30.0),         # a Gaussian far wider than the kernel
]


@needs_octave
@pytest.mark.parametrize("side, points, width", STROKES)
def test_stroke_kernel_and_spectrum_match_octave(side, points, width):
    kernel = stroke_kernel(side, points, width)
    octave = run_octave("k = strokeKernel(side, points + [1 1 0](1:columns(points)), width); "
                        "P = kernelPowerSpectrum(k, 48);", ["k", "P"],
                        side=float(side), points=np.array(points, float), width=width)
    np.testing.assert_allclose(kernel, octave["k"], rtol=0, atol=1e-12 * kernel.max())
    np.testing.assert_allclose(kernel_power_spectrum(kernel, 48), octave["P"], rtol=0, atol=1e-12)


@needs_octave
def test_recovery_score_and_ranking_match_octave():
    rng = np.random.default_rng(5)
    true = stroke_kernel(9, [[1, 4], [4, 1], [7, 6]])
    p = kernel_power_spectrum(true, 32)
    windows = rng.random((6, 11, 11)) ** 8
    windows[2] = 0.0
    windows[2, 1:10, 1:10] = np.rot90(true, 2)
    windows[4] = 0.0
    windows[5, 3, 3] = np.nan
    octave = run_octave(
        "[order, scores] = rankKernels(P, permute(W, [2 3 1])); "
        "s = zeros(1, 6); for t = 1:6, s(t) = kernelRecoveryScore(k, squeeze(W(t, :, :))); end",
        ["order", "scores", "s"], P=p, W=windows, k=true)
    order, scores = rank_kernels(p, windows)
    np.testing.assert_array_equal(order + 1, octave["order"].ravel())
    np.testing.assert_allclose(scores, octave["scores"].ravel(), rtol=1e-12, atol=1e-14)
    ours = [kernel_recovery_score(true, w) for w in windows]
    np.testing.assert_allclose(ours, octave["s"].ravel(), rtol=1e-12)
    assert order[0] == 2 and ours[2] == pytest.approx(1.0)


def test_recovery_score_aligns_shift_and_turn():
    true = stroke_kernel(11, [[1, 2], [5, 8], [9, 3]])
    moved = np.zeros((15, 15))
    moved[3:14, 1:12] = np.rot90(true, 2)
    score, aligned, reference = kernel_recovery_score(true, moved, return_aligned=True)
    assert score == pytest.approx(1.0, abs=1e-12)
    np.testing.assert_allclose(aligned, reference, atol=1e-15)
    assert np.isnan(kernel_recovery_score(true, np.zeros((5, 5))))


@pytest.mark.parametrize("call, identifier", [
    (lambda: stroke_kernel(0, [[0, 0], [1, 1]]), "strokeKernel:side"),
    (lambda: stroke_kernel(9, [[0, 0]]), "strokeKernel:points"),
    (lambda: stroke_kernel(9, [[0, 0, 1], [1, 1, 0]]), "strokeKernel:dwell"),
    (lambda: stroke_kernel(9, [[0, 0], [8.5, 3]]), "strokeKernel:pointOutside"),
    (lambda: stroke_kernel(9, [[0, 0], [1, 1]], -1), "strokeKernel:width"),
    (lambda: kernel_power_spectrum(np.ones((9, 9)), 8), "kernelPowerSpectrum:size"),
    (lambda: kernel_power_spectrum(np.ones((3, 3)), 2.5), "kernelPowerSpectrum:N"),
    (lambda: kernel_power_spectrum(np.full((3, 3), np.nan), 8), "kernelPowerSpectrum:kernelNotFinite"),
    (lambda: kernel_recovery_score([], np.ones((3, 3))), "kernelRecoveryScore:kernel"),
    (lambda: rank_kernels(np.zeros((16, 16)), np.ones((1, 5, 5))), "rankKernels:powerSpectrum"),
    (lambda: rank_kernels(np.ones((16, 16)), np.ones((1, 20, 20))), "rankKernels:windows"),
    (lambda: rank_kernels(np.ones((16, 16)), np.ones((2, 5, 5)), np.ones((1, 5, 5))),
     "rankKernels:medianKernels"),
])
def test_refusals(call, identifier):
    with pytest.raises(RefusedValueError) as raised:
        call()
    assert raised.value.identifier == identifier
