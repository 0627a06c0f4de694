"""The retrieval from Python: the same kernels as Kelvane in Octave, bit for
bit, on a table of calls (same seed); the same refusals; the GIL released
while the tries run; progress; Ctrl-C."""

import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

from conftest import needs_octave, octave_error, run_octave
from deblurkit import (Refused, RefusedTypeError, kernel_power_spectrum, retrieve_kernels,
                       stroke_kernel)


def spectrum(n, side, seed):
    rng = np.random.default_rng(seed)
    points = np.column_stack([rng.uniform(0, side - 1, 4), rng.uniform(0, side - 1, 4)])
    return kernel_power_spectrum(stroke_kernel(side, points), n)


def layout(n, seed):
    """An initial guess, support mask and given phases of side n."""
    rng = np.random.default_rng(seed)
    phases = rng.uniform(-np.pi, np.pi, (n, n))
    phases[rng.random((n, n)) < 0.7] = np.nan
    mask = np.zeros((n, n), bool)
    mask[:4, :4] = mask[-3:, :4] = mask[:4, -3:] = mask[-3:, -3:] = True
    return rng.random((n, n)), mask, phases


CASES = [
    # N, K, tries, iterations, Python keywords, Octave options
    (32, 5, 4, 150, dict(seed=3), "'seed', 3"),
    (33, 7, 3, 200, dict(mode="hio", beta_hio=0.7, seed=11), "'mode', 'hio', 'betaHIO', 0.7, 'seed', 11"),
    (64, 9, 2, 260, dict(mode="raar", seed=2), "'mode', 'raar', 'seed', 2"),
    (24, 3, 2, 120, dict(mode="er", beta_er=0.9, noise_threshold=1e-3, num_recent_kernels=10,
                         alpha_ra1=0.9, alpha_ra2=0.8, seed=9),
     "'mode', 'er', 'betaER', 0.9, 'noiseThreshold', 1e-3, 'numRecentKernels', 10, "
     "'alphaRA1', 0.9, 'alphaRA2', 0.8, 'seed', 9"),
    (16, 3, 2, 130, dict(num_iterations_hio=20, num_iterations_er=7, seed=4),
     "'numIterationsHIO', 20, 'numIterationsER', 7, 'seed', 4"),
    (16, 3, 2, 110, "layout", "'initialGuess', G, 'supportMask', S, 'givenPhases', F, 'seed', 5"),
]


@needs_octave
def test_kernels_equal_kelvane_bit_for_bit():
    script = []
    inputs = {}
    expected = []
    for c, (n, k, tries, iterations, keywords, octave_options) in enumerate(CASES):
        inputs[f"P{c}"] = spectrum(n, k, c)
        if keywords == "layout":
            guess, mask, phases = layout(n, c)
            inputs.update(G=guess, S=mask, F=phases)
            keywords = dict(initial_guess=guess, support_mask=mask, given_phases=phases, seed=5)
        script.append(f"[L{c}, M{c}] = Kelvane(P{c}, {k}, {tries}, {iterations}, {octave_options});")
        expected.append((f"L{c}", f"M{c}", retrieve_kernels(inputs[f"P{c}"], k, tries, iterations,
                                                            **keywords)))
    octave = run_octave("\n".join(script), [name for e in expected for name in e[:2]], **inputs)
    for last_name, median_name, (last, median) in expected:
        # Octave's W x W x T against (T, W, W).
        np.testing.assert_array_equal(last, np.transpose(octave[last_name], (2, 0, 1)))
        np.testing.assert_array_equal(median, np.transpose(octave[median_name], (2, 0, 1)))


P16 = np.ones((16, 16))


@needs_octave
@pytest.mark.parametrize("keywords, octave_call", [
    (dict(kernel_size=0), "Kelvane(ones(16), 0, 1, 200)"),
    (dict(kernel_size=20), "Kelvane(ones(16), 20, 1, 200)"),
    (dict(num_iterations=100), "Kelvane(ones(16), 3, 1, 100)"),
    (dict(num_tries=-1), "Kelvane(ones(16), 3, -1, 200)"),
    (dict(kernel_size=2.0 ** 40), "Kelvane(ones(16), 2^40, 1, 200)"),
    (dict(kernel_size="3"), "Kelvane(ones(16), '3', 1, 200)"),
    (dict(kernel_size=[3, 4]), "Kelvane(ones(16), [3 4], 1, 200)"),
    (dict(power_spectrum=-P16), "Kelvane(-ones(16), 3, 1, 200)"),
    (dict(power_spectrum=np.ones((16, 15))), "Kelvane(ones(16, 15), 3, 1, 200)"),
    (dict(power_spectrum=P16 * 1j), "Kelvane(ones(16) * 1i, 3, 1, 200)"),
    (dict(power_spectrum=np.full((16, 16), np.nan)), "Kelvane(NaN(16), 3, 1, 200)"),
    (dict(mode="xyz"), "Kelvane(ones(16), 3, 1, 200, 'mode', 'xyz')"),
    (dict(seed=-1), "Kelvane(ones(16), 3, 1, 200, 'seed', -1)"),
    (dict(seed=2 ** 32), "Kelvane(ones(16), 3, 1, 200, 'seed', 2^32)"),
    (dict(num_threads=0), "Kelvane(ones(16), 3, 1, 200, 'numThreads', 0)"),
    (dict(num_iterations_hio=0, num_iterations_er=0), "Kelvane(ones(16), 3, 1, 200, 'numIterationsHIO', 0, 'numIterationsER', 0)"),
    (dict(num_recent_kernels=0), "Kelvane(ones(16), 3, 1, 200, 'numRecentKernels', 0)"),
    (dict(initial_guess=np.ones((8, 8))), "Kelvane(ones(16), 3, 1, 200, 'initialGuess', ones(8))"),
    (dict(support_mask=np.ones((16, 16))), "Kelvane(ones(16), 3, 1, 200, 'supportMask', ones(16))"),
    (dict(given_phases=np.ones((16, 16), bool)), "Kelvane(ones(16), 3, 1, 200, 'givenPhases', true(16))"),
    (dict(beta_hio=np.ones(2)), "Kelvane(ones(16), 3, 1, 200, 'betaHIO', [1 1])"),
    (dict(verbose=np.nan), "Kelvane(ones(16), 3, 1, 200, 'verbose', NaN)"),
])
def test_refusals_are_kelvanes(keywords, octave_call):
    arguments = dict(power_spectrum=P16, kernel_size=3, num_tries=1, num_iterations=200)
    arguments.update(keywords)
    identifier, message = octave_error(f"[a, b] = {octave_call}")
    with pytest.raises(Refused) as raised:
        retrieve_kernels(**arguments)
    assert (raised.value.identifier, raised.value.message) == (identifier, message)


@pytest.mark.parametrize("arguments, keywords, identifier", [
    ((P16, "3", 1, 200), {}, "Kelvane:kernelSize"),
    ((P16 * 1j, 3, 1, 200), {}, "Kelvane:powerSpectrum"),
    ((P16, 3, 1, 200), dict(beta_er=object()), "Kelvane:betaER"),
    ((P16, 3, 1, 200), dict(mode=3), "Kelvane:mode"),
])
def test_arguments_of_a_wrong_kind_raise_type_errors(arguments, keywords, identifier):
    with pytest.raises(RefusedTypeError) as raised:
        retrieve_kernels(*arguments, **keywords)
    assert raised.value.identifier == identifier
    with pytest.raises(ValueError):   # a wrong value of the right kind
        retrieve_kernels(P16, 3, 1, 200, mode="xyz")


def test_other_threads_run_while_the_tries_do():
    p = spectrum(64, 9, 1)
    counted = []
    result = []
    call = threading.Thread(target=lambda: result.append(
        retrieve_kernels(p, 9, 4, 4000, seed=1, num_threads=2)))
    call.start()
    while call.is_alive():
        counted.append(time.perf_counter())
        time.sleep(0.001)
    call.join()
    # A call that kept the GIL would leave this thread no turn until it ended.
    assert len(counted) > 20
    assert result[0][0].shape == (4, 11, 11)


def test_calls_from_several_threads_at_once_give_the_kernels_of_calls_one_by_one():
    # The calls share the kept worker arenas: two of a thread count at once,
    # and calls on every core beside calls on fewer.
    p = spectrum(48, 7, 3)
    calls = [dict(seed=s, num_threads=t) for s, t in [(1, 1), (2, 1), (3, 2), (4, 2), (5, None), (6, None)]]
    expected = [retrieve_kernels(p, 7, 6, 300, **keywords) for keywords in calls]
    results = [None] * len(calls)

    def run(i):
        results[i] = retrieve_kernels(p, 7, 6, 300, **calls[i])

    for _ in range(3):
        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for (last, median), (last_expected, median_expected) in zip(results, expected):
            assert np.array_equal(last, last_expected) and np.array_equal(median, median_expected)


def test_verbose_reports_start_and_end(capfd):
    retrieve_kernels(spectrum(32, 5, 2), 5, 2, 150, seed=1, verbose=True)
    lines = capfd.readouterr().err.strip().splitlines()
    assert lines[0].startswith("Kelvane: N = 32, K = 5, 2 tries of 150 iterations, mode hio-er")
    assert "seed 1" in lines[0] and lines[-1].startswith("Kelvane: done in")


def test_ctrl_c_raises_keyboard_interrupt_within_a_second(python_env):
    program = textwrap.dedent("""
        import sys, time
        import numpy as np
        from deblurkit import retrieve_kernels
        p = np.ones((128, 128)); p[64, 64] = 50.0
        print("started", flush=True)
        try:
            retrieve_kernels(p, 25, 64, 10 ** 7, seed=1)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        last, median = retrieve_kernels(p, 5, 2, 150, seed=1)
        print("usable", last.shape, flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, text=True,
                             env=python_env)
    assert child.stdout.readline().strip() == "started"
    time.sleep(1.0)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    assert child.stdout.readline().strip() == "interrupted"
    assert time.monotonic() - sent < 1.0
    assert child.stdout.readline().strip() == "usable (2, 7, 7)"
    assert child.wait(timeout=30) == 0
