"""The projections against Torvish in Octave, bit for bit, on a table of
images (missing samples included) and directions; and their refusals."""

import numpy as np
import pytest

from conftest import needs_octave, octave_error, run_octave
from deblurkit import Refused, project_directions, project_lines, project_lines_grouped

DIRECTIONS = np.array([[3, 1], [1, 3], [2, -2], [5, -1], [-4, 1], [1, 0], [0, 1], [7, 7]], float)


def image_of(n, seed):
    rng = np.random.default_rng(seed)
    image = rng.random((n, n)) * 120          # values of 100 or more are missing
    image[rng.random((n, n)) < 0.05] = np.nan
    return image


@needs_octave
@pytest.mark.parametrize("n, seed", [(8, 1), (17, 2), (32, 3)])
def test_projections_equal_torvish(n, seed):
    image = image_of(n, seed)
    other = image_of(n, seed + 10)
    script = ["B = Torvish(D(:, 1), D(:, 2), X.', Y);"]
    outputs = ["B"]
    for j, (x, y) in enumerate(DIRECTIONS):
        for mode in (0, 1):
            script.append(f"[s{j}_{mode}, g{j}_{mode}] = Torvish({x}, {y}, Y, logical({mode}));")
            outputs += [f"s{j}_{mode}", f"g{j}_{mode}"]
    octave = run_octave("\n".join(script), outputs, D=DIRECTIONS, X=other, Y=image)
    np.testing.assert_array_equal(project_directions(DIRECTIONS[:, 0], DIRECTIONS[:, 1], other, image),
                                  octave["B"].T)
    for j, (x, y) in enumerate(DIRECTIONS):
        for mode in (0, 1):
            np.testing.assert_array_equal(project_lines(image, x, y, mean=bool(mode)),
                                          octave[f"s{j}_{mode}"].ravel())
            if abs(y) <= x:   # the grouped variant of steep directions only warns
                np.testing.assert_array_equal(project_lines_grouped(image, x, y, mean=bool(mode)),
                                              octave[f"g{j}_{mode}"].ravel())


def test_steep_grouped_direction_warns():
    with pytest.warns(UserWarning, match="expected x > abs"):
        project_lines_grouped(np.ones((8, 8)), 1, 3)


@needs_octave
@pytest.mark.parametrize("python_call, octave_call", [
    (lambda: project_lines(np.ones((4, 5)), 1, 1), "b = Torvish(1, 1, ones(4, 5), false)"),
    (lambda: project_lines(np.ones((4, 4)), np.inf, 1), "b = Torvish(Inf, 1, ones(4), false)"),
    (lambda: project_lines(np.ones((4, 4)), 3e9, 1), "b = Torvish(3e9, 1, ones(4), false)"),
    (lambda: project_lines(np.ones((4, 4)), [1, 2], 1), "b = Torvish([1 2], 1, ones(4), false)"),
    (lambda: project_lines(np.ones((4, 4, 2)), 1, 1), "b = Torvish(1, 1, ones(4, 4, 2), false)"),
    (lambda: project_lines(np.ones((4, 4)) * 1j, 1, 1), "b = Torvish(1, 1, ones(4) * 1i, false)"),
    (lambda: project_directions([1, 2], [1, 2], np.ones((4, 4)), np.ones((5, 5))),
     "b = Torvish([1; 2], [1; 2], ones(4), ones(5))"),
    (lambda: project_directions([1, 2], [1, 2, 3], np.ones((4, 4)), np.ones((4, 4))),
     "b = Torvish([1; 2], [1; 2; 3], ones(4), ones(4))"),
    (lambda: project_directions([1, np.nan], [1, 2], np.ones((4, 4)), np.ones((4, 4))),
     "b = Torvish([1; NaN], [1; 2], ones(4), ones(4))"),
])
def test_refusals_name_torvish_identifiers(python_call, octave_call):
    identifier, message = octave_error(octave_call)
    with pytest.raises(Refused) as raised:
        python_call()
    assert (raised.value.identifier, raised.value.message) == (identifier, message)
    assert isinstance(raised.value, (ValueError, TypeError))
