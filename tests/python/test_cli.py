"""The deblurkit command end to end, as a person runs it: on the
python3-skimage photographs, blurred here by a known stroke."""

import subprocess
import sys

import numpy as np
import pytest

from conftest import PHOTOS
from deblurkit import photograph_core_available, stroke_kernel
from deblurkit.images import read_image, write_image

needs_photograph_core = pytest.mark.skipif(not photograph_core_available(),
                                           reason="this build has no photograph core")


def deblurkit(*arguments, env):
    return subprocess.run([sys.executable, "-m", "deblurkit", *map(str, arguments)],
                          capture_output=True, text=True, env=env, timeout=600)


def test_help_shows_examples(python_env):
    for arguments in (["--help"], ["deblur", "--help"]):
        shown = deblurkit(*arguments, env=python_env)
        assert shown.returncode == 0
        assert "deblurkit deblur photo.jpg --kernel-size 25 -o sharp.png" in shown.stdout


@pytest.mark.parametrize("arguments, complaint", [
    (["deblur", "a.png", "b.png", "-k", "9", "-o", "x.png"], "-o/--output takes one photograph"),
    (["deblur", "a.png", "-k", "9"], "say where the result goes"),
    (["deblur", "a.png", "-o", "x.png"], "--kernel-size"),
    (["deblur", "a.png", "-k", "9", "-o", "x.png", "--out-dir", "d"], "not both"),
])
def test_wrong_commands_exit_2(arguments, complaint, python_env):
    shown = deblurkit(*arguments, env=python_env)
    assert shown.returncode == 2 and complaint in shown.stderr


def test_unreadable_files_fail_one_line_each(tmp_path, python_env):
    (tmp_path / "broken.jpg").write_bytes(b"\xff\xd8 not really")
    (tmp_path / "notes.txt").write_text("hello")
    shown = deblurkit("deblur", tmp_path / "broken.jpg", tmp_path / "missing.png",
                      tmp_path / "notes.txt", "-k", "9", "--out-dir", tmp_path / "out", "-q",
                      env=python_env)
    assert shown.returncode == 1
    lines = shown.stderr.strip().splitlines()
    assert len(lines) == 3
    for name, line in zip(["broken.jpg", "missing.png", "notes.txt"], lines):
        assert line.startswith("deblurkit: ") and name in line


def blurred_photo(name, kernel, rng):
    sharp = read_image(PHOTOS / name).astype(np.float64) / 255
    sharp = sharp[:160, :160]
    pad = kernel.shape[0] // 2
    spectrum = np.fft.rfft2(np.pad(kernel, ((0, 160 - kernel.shape[0]),) * 2), axes=(0, 1))
    channels = sharp[..., None] if sharp.ndim == 2 else sharp
    blurred = np.stack([np.fft.irfft2(np.fft.rfft2(channels[..., c]) * spectrum, s=(160, 160))
                        for c in range(channels.shape[-1])], axis=-1)
    blurred = np.roll(blurred, (-pad, -pad), axis=(0, 1)) + rng.normal(0, 0.01, blurred.shape)
    return blurred[..., 0] if sharp.ndim == 2 else blurred


@needs_photograph_core
def test_deblur_photographs_end_to_end(tmp_path, python_env):
    rng = np.random.default_rng(3)
    kernel = stroke_kernel(9, [[1, 6], [4, 1], [7, 5]])
    gray = tmp_path / "camera.png"
    colour16 = tmp_path / "astronaut.tif"
    write_image(gray, blurred_photo("camera.png", kernel, rng), bits=8)
    write_image(colour16, blurred_photo("astronaut.png", kernel, rng), bits=16)

    one = deblurkit("deblur", gray, "-k", "11", "-o", tmp_path / "sharp.png", "--seed", "1",
                    "--kernel-image", tmp_path / "k.png", "--kernel-numbers", tmp_path / "k.txt",
                    "-q", env=python_env)
    assert one.returncode == 0, one.stderr
    sharp = read_image(tmp_path / "sharp.png")
    assert sharp.dtype == np.uint8 and sharp.shape == (160, 160)
    numbers = np.loadtxt(tmp_path / "k.txt")
    assert numbers.shape == (11, 11) and numbers.sum() == pytest.approx(1.0)
    assert read_image(tmp_path / "k.png").ndim == 2

    (tmp_path / "broken.png").write_bytes(b"nothing")
    many = deblurkit("deblur", gray, colour16, tmp_path / "broken.png", "-k", "11",
                     "--out-dir", tmp_path / "out", "--format", "tif", "--seed", "1",
                     env=python_env)
    assert many.returncode == 1
    failures = [line for line in many.stderr.splitlines() if "cannot" in line]
    assert len(failures) == 1 and "broken.png" in failures[0]
    assert "2 written, 1 failed" in many.stderr
    colour = read_image(tmp_path / "out" / "astronaut.tif")
    assert colour.dtype == np.uint16 and colour.shape == (160, 160, 3)
    assert read_image(tmp_path / "out" / "camera.tif").dtype == np.uint8


@needs_photograph_core
def test_an_untrusted_kernel_is_one_line_naming_the_photograph(tmp_path, python_env):
    # A 9-pixel stroke in a 5-pixel window: the kernel fills its window.
    photo = tmp_path / "camera.png"
    write_image(photo, blurred_photo("camera.png", stroke_kernel(9, [[1, 6], [4, 1], [7, 5]]),
                                     np.random.default_rng(5)), bits=8)
    for target in (["-o", tmp_path / "sharp.png"], ["--out-dir", tmp_path / "out"]):
        shown = deblurkit("deblur", photo, "-k", "5", "--seed", "1", "-q", *target, env=python_env)
        assert shown.returncode == 0, shown.stderr
        lines = shown.stderr.strip().splitlines()
        assert len(lines) == 1, shown.stderr
        assert lines[0].startswith(f"deblurkit: {photo}: ") and "not to be trusted" in lines[0]
