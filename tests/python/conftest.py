"""What the Python tests share: running a piece of Octave with the build's
modules and the toolbox on its path, and comparing its results with the
package's."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("KT_SOURCE_DIR", Path(__file__).resolve().parents[2]))
OCTAVE_DIR = os.environ.get("KT_OCTAVE_DIR", str(SOURCE_DIR / "build" / "octave"))
PHOTOS = Path("/usr/lib/python3/dist-packages/skimage/data")


def octave_available() -> bool:
    return shutil.which("octave-cli") is not None and Path(OCTAVE_DIR, "Kelvane.mex").exists()


needs_octave = pytest.mark.skipif(not octave_available(),
                                  reason="octave-cli or the build's Octave modules are missing")


def run_octave(script: str, outputs: list, **inputs) -> dict:
    """Runs `script` in octave-cli with each input (numpy array, float or
    str) defined under its name, and returns the named outputs as float64
    arrays of their Octave shapes (element [i, j] is element (i+1, j+1))."""
    with tempfile.TemporaryDirectory() as folder:
        lines = ["1;"]
        for name, value in inputs.items():
            if isinstance(value, str):
                lines.append(f"{name} = '{value}';")
                continue
            array = np.asarray(value)
            kind = "logical" if array.dtype == bool else "double"
            array = np.atleast_2d(np.asarray(array, dtype=np.float64))
            path = Path(folder, f"{name}.in")
            path.write_bytes(array.tobytes(order="F"))
            dims = " ".join(str(d) for d in array.shape)
            lines.append(f"f = fopen('{path}'); {name} = {kind}(reshape(fread(f, Inf, 'double'), "
                         f"[{dims}])); fclose(f);")
        lines.append(script)
        for name in outputs:
            path = Path(folder, f"{name}.out")
            lines.append(f"f = fopen('{path}', 'w'); v = double({name}); fwrite(f, ndims(v), 'double'); "
                         f"fwrite(f, size(v), 'double'); fwrite(f, v, 'double'); fclose(f);")
        script_path = Path(folder, "run.m")
        script_path.write_text("\n".join(lines) + "\n")
        completed = subprocess.run(
            ["octave-cli", "--norc", "--no-history", "--no-window-system", "--path", OCTAVE_DIR,
             str(script_path)], capture_output=True, text=True, timeout=600)
        if completed.returncode != 0:
            raise RuntimeError(f"octave failed:\n{completed.stdout}\n{completed.stderr}")
        results = {}
        for name in outputs:
            data = np.fromfile(Path(folder, f"{name}.out"), dtype=np.float64)
            ndims = int(data[0])
            shape = tuple(int(d) for d in data[1:1 + ndims])
            results[name] = data[1 + ndims:].reshape(shape, order="F")
        return results


def octave_error(call: str, **inputs) -> tuple:
    """The identifier and message of the error that `call` raises in Octave.
    Octave puts the MEX function's name before the message of its errors
    ("Kelvane: ..."): the message is returned without it."""
    script = (f"try\n {call};\n ident = 'none'; msg = 'none';\ncatch err\n ident = err.identifier; "
              f"msg = err.message;\nend\nfid = fopen(getenv('KT_ERROR_OUT'), 'w'); "
              f"fprintf(fid, '%s\\n%s', ident, msg); fclose(fid);")
    with tempfile.NamedTemporaryFile(suffix=".txt", delete=False) as handle:
        out = handle.name
    try:
        os.environ["KT_ERROR_OUT"] = out
        run_octave(script, [], **inputs)
        identifier, message = Path(out).read_text().split("\n", 1)
    finally:
        os.unlink(out)
    for module in ("Kelvane", "Torvish", "photographCore"):
        if message.startswith(module + ": "):
            message = message[len(module) + 2:]
    return identifier, message


@pytest.fixture
def python_env():
    """The environment of a subprocess that imports this build's package."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env
