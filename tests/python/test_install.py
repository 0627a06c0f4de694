"""What a new user does on a fresh machine: pip install from a fresh clone
into a virtual environment that sees Debian's Python packages (nothing
from a Python index), then the README's Python example and the command."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE_DIR


@pytest.mark.skipif(shutil.which("git") is None or not (SOURCE_DIR / ".git").exists(),
                    reason="needs git and the source tree's repository")
def test_pip_install_from_a_fresh_clone_runs_the_readme_example(tmp_path):
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "-q", str(SOURCE_DIR), str(clone)], check=True)
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    installed = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation",
                                "--no-index", "--no-cache-dir", "-q", "."], cwd=clone,
                               capture_output=True, text=True, timeout=900)
    assert installed.returncode == 0, installed.stdout + installed.stderr

    readme = (clone / "README.md").read_text()
    example = re.search(r"```python\n(import numpy as np\nimport deblurkit as dk\n.*?)```", readme,
                        re.S).group(1)
    ran = subprocess.run([str(venv / "bin" / "python"), "-c", example], cwd=tmp_path,
                         capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stderr
    assert float(ran.stdout.split()[-1]) > 0.99       # the kernel was recovered
    shown = subprocess.run([str(venv / "bin" / "deblurkit"), "deblur", "--help"],
                           capture_output=True, text=True)
    assert shown.returncode == 0 and "--kernel-size" in shown.stdout
