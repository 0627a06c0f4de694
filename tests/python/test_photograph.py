"""estimate_kernel and deblur_image against estimateKernel and deblurImage
in Octave: the same kernels, infos (verdicts included) and sharp images,
bit for bit, on a table of photographs (gray and colour, uint8, uint16,
float, missing pixels, starts of one's own, a region); the same refusals
and warnings; progress lines; Ctrl-C."""

import io
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

from conftest import PHOTOS, needs_octave, octave_error, run_octave
from deblurkit import (Refused, UntrustedKernelWarning, deblur_image, estimate_kernel,
                       photograph_core_available, stroke_kernel)
from deblurkit.images import read_image

pytestmark = pytest.mark.skipif(not photograph_core_available(),
                                reason="this build has no photograph core")

KERNEL = stroke_kernel(9, [[1, 6], [4, 1], [7, 5]])


def blurred(name, dtype, seed, side=144):
    """A crop of a photograph, blurred circularly by KERNEL, 1 % noise."""
    x = read_image(PHOTOS / name).astype(np.float64) / 255
    x = x[40:40 + side, 60:60 + side]
    pad = np.pad(KERNEL, ((0, side - 9), (0, side - 9)))
    spectrum = np.fft.rfft2(pad)
    channels = x[..., None] if x.ndim == 2 else x
    y = np.stack([np.fft.irfft2(np.fft.rfft2(channels[..., c]) * spectrum, s=(side, side))
                  for c in range(channels.shape[-1])], axis=-1)
    y = np.clip(y + 0.01 * np.random.default_rng(seed).standard_normal(y.shape), 0, 1)
    y = y[..., 0] if x.ndim == 2 else y
    if dtype == np.uint8:
        return np.round(y * 255).astype(np.uint8)
    if dtype == np.uint16:
        return np.round(y * 65535).astype(np.uint16)
    return y.astype(dtype)


def as_octave(image):
    cast = {np.uint8: "uint8", np.uint16: "uint16", np.float32: "single", np.float64: "double"}
    return cast[image.dtype.type]


CASES = [
    # photograph, dtype, estimate keywords, Octave options, deblur keywords, Octave options
    ("camera.png", np.uint8, dict(seed=3, num_tries=16), "'seed', 3, 'numTries', 16", {}, ""),
    ("astronaut.png", np.uint16, dict(seed=5, num_tries=12, num_starts=1, num_iterations=4),
     "'seed', 5, 'numTries', 12, 'numStarts', 1, 'numIterations', 4",
     dict(alpha=0.6, num_iterations=6), "'alpha', 0.6, 'numIterations', 6"),
    ("coffee.png", np.float64, dict(seed=7, num_tries=12, noise_sigma=0.01, scales=3, max_side=100),
     "'seed', 7, 'numTries', 12, 'noiseSigma', 0.01, 'scales', 3, 'maxSide', 100",
     dict(noise_sigma=0.02, lambda_=1e-3, clip=False), "'noiseSigma', 0.02, 'lambda', 1e-3, 'clip', false"),
    ("camera.png", np.float32, "initial", "'initialKernels', S", {}, ""),
    # A region counted from 0 here, from 1 in Octave; a kernelSize of 5 too
    # small for the blur, which the verdict and its warning say.
    ("camera.png", np.float64, dict(kernel_size=5, seed=2, num_tries=8, scales=2, region=(10, 20, 80, 90)),
     "'seed', 2, 'numTries', 8, 'scales', 2, 'region', [11 21 80 90]", {}, ""),
]


def text(codes):
    return "".join(chr(int(c)) for c in np.ravel(codes))


@needs_octave
@pytest.mark.parametrize("name, dtype, estimate, estimate_octave, deblur, deblur_octave", CASES)
def test_results_equal_the_octave_path(name, dtype, estimate, estimate_octave, deblur, deblur_octave):
    image = blurred(name, dtype, 1)
    estimate = dict(estimate) if isinstance(estimate, dict) else estimate
    inputs = {"Y": image.astype(np.float64)}
    if dtype == np.float64:
        image[10:14, 20:30] = np.nan                      # missing pixels
        inputs["Y"] = image
    if estimate == "initial":
        starts = np.stack([KERNEL + 0.01, np.rot90(KERNEL)])
        inputs["S"] = np.transpose(starts, (1, 2, 0))
        estimate = dict(initial_kernels=starts)
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        size = estimate.pop("kernel_size", 9)
        kernel, info = estimate_kernel(image, size, **estimate)
    sharp = deblur_image(image, kernel, **deblur)
    comma = ", " if deblur_octave else ""
    octave = run_octave(
        f"Y = {as_octave(image)}(Y); lastwarn('', ''); [k, info] = estimateKernel(Y, {size}, {estimate_octave}); "
        f"[~, warned] = lastwarn(); s = deblurImage(Y, k{comma}{deblur_octave}); P = info.spectrum; "
        "starts = info.starts; scores = info.startScores; energies = info.energies; sizes = info.scaleSizes; "
        "chosen = info.chosen; noise = info.noiseSigma; window = info.window; verdict = info.verdict; "
        "reason = info.reason; confidence = info.confidence; d = info.diagnostics; "
        "diagnostics = [d.spectrumError, d.spectrumErrorNoBlur, d.spread, d.edgeMass, d.heldBackError, "
        "d.heldBackErrorNoBlur];",
        ["k", "s", "P", "starts", "scores", "energies", "sizes", "chosen", "noise", "window", "verdict",
         "reason", "confidence", "diagnostics", "warned"], **inputs)
    np.testing.assert_array_equal(kernel, octave["k"])
    assert sharp.dtype == image.dtype and sharp.shape == image.shape
    np.testing.assert_array_equal(sharp, octave["s"].reshape(image.shape))
    np.testing.assert_array_equal(info.spectrum, octave["P"].reshape(info.spectrum.shape))
    np.testing.assert_array_equal(info.starts, np.transpose(octave["starts"], (2, 0, 1)))
    np.testing.assert_array_equal(info.start_scores, octave["scores"].ravel())
    np.testing.assert_array_equal(info.energies, octave["energies"])
    np.testing.assert_array_equal(info.scale_sizes, octave["sizes"].ravel())
    assert info.chosen + 1 == octave["chosen"].item() and info.noise_sigma == octave["noise"].item()
    assert np.array_equal(np.array(info.window) + [1, 1, 0, 0], octave["window"].ravel())
    assert (info.verdict, info.reason) == (text(octave["verdict"]), text(octave["reason"]))
    assert info.confidence == octave["confidence"].item()
    d = info.diagnostics
    np.testing.assert_array_equal([d["spectrum_error"], d["spectrum_error_no_blur"], d["spread"], d["edge_mass"],
                                   d["held_back_error"], d["held_back_error_no_blur"]], octave["diagnostics"].ravel())
    identifiers = [w.message.identifier for w in warned if issubclass(w.category, UntrustedKernelWarning)]
    assert identifiers == ([text(octave["warned"])] if octave["warned"].size else [])
    if "region" in estimate:
        assert info.window == estimate["region"]


def test_an_image_without_blur_gives_the_point_kernel_and_a_warning():
    with pytest.warns(UntrustedKernelWarning) as warned:
        kernel, info = estimate_kernel(np.full((64, 64), 0.5), 9)
    assert warned[0].message.identifier == "estimateKernel:untrustedNoBetterThanNoBlur"
    assert str(warned[0].message).startswith("estimateKernel: the kernel is not to be trusted: the image holds")
    point = np.zeros((9, 9))
    point[4, 4] = 1
    np.testing.assert_array_equal(kernel, point)
    assert (info.verdict, info.confidence, info.diagnostics, info.window) == ("no better than no blur", 0.0, {},
                                                                           None)
    assert info.starts.shape == (2, 9, 9) and info.energies.shape == (0, 2)
    # A script turns the warning into an error, or off.
    with warnings.catch_warnings():
        warnings.simplefilter("error", UntrustedKernelWarning)
        with pytest.raises(UntrustedKernelWarning):
            estimate_kernel(np.zeros((64, 64)), 9)


def test_verbose_calls_show_their_progress(capsys):
    image = blurred("camera.png", np.float64, 1, side=96)
    kernel, _ = estimate_kernel(image, 9, seed=1, num_tries=4, scales=2, num_iterations=1, verbose=True)
    deblur_image(image, kernel, num_iterations=2, verbose=True)
    lines = capsys.readouterr().err.splitlines()
    # The finest scale's kernel is the refinement's window, a fifth wider than 9.
    for start in ("estimateKernel: spectrum 64 x 64 estimated", "Kelvane: N = 64, K = 9, 4 tries",
                  "Kelvane: done in", "estimateKernel: Kelvane, 4 tries, best fit",
                  "estimateKernel: scale 1 of 2 (kernel", "estimateKernel: scale 2 of 2 (kernel 11, image",
                  "estimateKernel: refinement over 2 scales in", "deblurImage: channel 1 of 1 (96 x 96"):
        assert any(line.startswith(start) for line in lines), (start, lines)


def same_run(lines):
    """Verbose lines as two runs of one call share them: times masked, the
    once-a-second lines of the tries (which depend on the machine) left out."""
    return [re.sub(r"[0-9.e+-]+ ms per|\d+\.\d+ s", "#", line) for line in lines
            if not re.match(r"Kelvane: \d+ of \d+ tries finished", line)]


@needs_octave
@pytest.mark.parametrize("estimate, estimate_octave", [
    (dict(seed=1, num_tries=4, scales=2, num_iterations=1), "'seed', 1, 'numTries', 4, 'scales', 2, 'numIterations', 1"),
    (dict(initial_kernels=KERNEL[None], scales=3, num_iterations=1), "'initialKernels', S, 'scales', 3, 'numIterations', 1"),
])
def test_verbose_lines_off_a_terminal_are_octaves(capfd, estimate, estimate_octave):
    image = blurred("camera.png", np.float64, 1, side=96)
    kernel, _ = estimate_kernel(image, 9, verbose=True, **estimate)
    deblur_image(image, kernel, num_iterations=2, verbose=True)
    lines = capfd.readouterr().err.splitlines()
    calls = (f"k = estimateKernel(Y, 9, {estimate_octave}, 'verbose', true); "
             f"deblurImage(Y, k, 'numIterations', 2, 'verbose', true);")
    octave = run_octave(f"out = evalc('{calls.replace(chr(39), chr(39) * 2)}');", ["out"], Y=image, S=KERNEL)
    assert same_run(lines) == same_run(text(octave["out"]).splitlines())


class FakeTerminal(io.StringIO):
    """stderr as a terminal, noting the thread of every write."""

    def __init__(self):
        super().__init__()
        self.writers = set()

    def isatty(self):
        return True

    def write(self, text):
        self.writers.add(threading.get_ident())
        return super().write(text)


def test_verbose_estimate_on_a_terminal_draws_a_bar_per_stage_to_its_total(monkeypatch):
    pytest.importorskip("tqdm")
    terminal = FakeTerminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    image = blurred("camera.png", np.float64, 1, side=96)
    # On one thread the tries last over a second: the bar moves on between
    # polls, and off a terminal the tries' counting lines would come.
    estimate_kernel(image, 9, seed=1, num_tries=256, scales=3, num_iterations=1, num_threads=1, verbose=True)
    monkeypatch.undo()
    assert terminal.writers == {threading.get_ident()}
    shown = [piece.strip() for piece in re.split(r"[\r\n]", terminal.getvalue()) if piece.strip()]
    bars = {"Kelvane": [], "estimateKernel": []}
    lines = []
    for piece in shown:
        drawn = re.match(r"(Kelvane|estimateKernel):\s+\d+%.*?(\d+)/(\d+) \[", piece)
        if drawn:
            bars[drawn[1]].append((int(drawn[2]), int(drawn[3])))
        else:
            lines.append(piece)
    tries, scales = bars["Kelvane"], bars["estimateKernel"]
    assert {total for _, total in tries} == {256 * 600} and {total for _, total in scales} == {3}
    assert tries[-1][0] == 256 * 600 and scales[-1][0] == 3
    assert [done for done, _ in tries] == sorted(done for done, _ in tries)
    assert any(0 < done < 256 * 600 for done, _ in tries), tries
    # The lines are the Octave path's but the tries' counting ones, in order.
    assert not any(re.match(r"Kelvane: \d+ of \d+ tries finished", line) for line in lines), lines
    starts = ["estimateKernel: spectrum 64 x 64 estimated", "Kelvane: N = 64, K = 9, 256 tries", "Kelvane: done in",
              "estimateKernel: Kelvane, 256 tries", "estimateKernel: scale 1 of 3", "estimateKernel: scale 2 of 3",
              "estimateKernel: scale 3 of 3", "estimateKernel: refinement over 3 scales"]
    assert len(lines) == len(starts) and all(line.startswith(start) for line, start in zip(lines, starts)), lines


IMAGE = np.full((64, 64), 0.5)


@needs_octave
@pytest.mark.parametrize("python_call, octave_call", [
    (lambda: estimate_kernel(IMAGE, 2), "estimateKernel(0.5 * ones(64), 2)"),
    (lambda: estimate_kernel(IMAGE, 25), "estimateKernel(0.5 * ones(64), 25)"),
    (lambda: estimate_kernel(IMAGE.astype(np.int32), 9), "estimateKernel(int32(ones(64)), 9)"),
    (lambda: estimate_kernel(np.ones((64, 64, 2)), 9), "estimateKernel(ones(64, 64, 2), 9)"),
    (lambda: estimate_kernel(IMAGE, 9, num_tries=0), "estimateKernel(0.5 * ones(64), 9, 'numTries', 0)"),
    (lambda: estimate_kernel(IMAGE, 9, noise_sigma=-1), "estimateKernel(0.5 * ones(64), 9, 'noiseSigma', -1)"),
    (lambda: estimate_kernel(IMAGE, 9, initial_kernels=np.ones((1, 5, 5))),
     "estimateKernel(0.5 * ones(64), 9, 'initialKernels', ones(5))"),
    (lambda: estimate_kernel(IMAGE, 9, region=(30, 0, 40, 40)),
     "estimateKernel(0.5 * ones(64), 9, 'region', [31 1 40 40])"),
    (lambda: estimate_kernel(IMAGE, 9, region=(0, 0, 40)), "estimateKernel(0.5 * ones(64), 9, 'region', [1 1 40])"),
    (lambda: deblur_image(IMAGE, -np.ones((3, 3))), "deblurImage(0.5 * ones(64), -ones(3))"),
    (lambda: deblur_image(IMAGE, np.ones((30, 30))), "deblurImage(0.5 * ones(64), ones(30))"),
    (lambda: deblur_image(IMAGE, np.ones((3, 3)), alpha=2), "deblurImage(0.5 * ones(64), ones(3), 'alpha', 2)"),
    (lambda: deblur_image(IMAGE, np.ones((3, 3)), lambda_=0), "deblurImage(0.5 * ones(64), ones(3), 'lambda', 0)"),
    (lambda: deblur_image(IMAGE * 1j, np.ones((3, 3))), "deblurImage(0.5i * ones(64), ones(3))"),
    (lambda: deblur_image(IMAGE, np.ones((3, 3)), clip=[True, False]),
     "deblurImage(0.5 * ones(64), ones(3), 'clip', [true false])"),
])
def test_refusals_are_the_octave_paths(python_call, octave_call):
    identifier, message = octave_error(f"x = {octave_call}")
    with pytest.raises(Refused) as raised:
        python_call()
    assert (raised.value.identifier, raised.value.message) == (identifier, message)


@pytest.mark.parametrize("call", [
    "estimate_kernel(photo, 31, max_side=np.inf, num_iterations=60, seed=1)",
    "deblur_image(photo, kernel, num_iterations=100000)",
])
def test_ctrl_c_raises_keyboard_interrupt_within_a_second(call, python_env):
    program = textwrap.dedent(f"""
        import numpy as np
        from deblurkit import deblur_image, estimate_kernel, stroke_kernel
        photo = np.random.default_rng(1).random((1024, 1024))
        kernel = stroke_kernel(9, [[1, 6], [4, 1], [7, 5]])
        print("started", flush=True)
        try:
            {call}
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print("usable", deblur_image(photo[:64, :64], kernel).shape, flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, text=True,
                             env=python_env)
    assert child.stdout.readline().strip() == "started"
    time.sleep(1.5)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    assert child.stdout.readline().strip() == "interrupted"
    assert time.monotonic() - sent < 1.0
    assert child.stdout.readline().strip() == "usable (64, 64)"
    assert child.wait(timeout=60) == 0
