"""Photographs from files and back: PNG, JPEG and TIFF, grayscale or colour,
8 or 16 bits, through Pillow (tifffile for TIFF, which keeps 16-bit
colour).  Pixels come as uint8 or uint16 arrays, (H, W) or (H, W, 3)."""

from __future__ import annotations

import os
import struct
import tempfile
import zlib
from pathlib import Path

import numpy as np

__all__ = ["read_image", "write_image", "write_atomically", "kernel_picture"]

_TIFF = {".tif", ".tiff"}


def _drop_alpha(array: np.ndarray) -> np.ndarray:
    if array.ndim == 3 and array.shape[2] in (2, 4):
        array = array[:, :, :-1]
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    return array


def read_image(path: str | os.PathLike) -> np.ndarray:
    """Read a photograph as uint8 or uint16, (H, W) or (H, W, 3).

    An alpha channel is dropped; palette images become RGB.  Raises
    ``OSError`` (or ``ValueError``) with a one-line reason when the file
    cannot be read as a photograph.

    Examples
    --------
    >>> from deblurkit.images import read_image
    >>> read_image("/usr/lib/python3/dist-packages/skimage/data/camera.png").shape
    (512, 512)
    """
    path = Path(path)
    if path.suffix.lower() in _TIFF:
        import tifffile
        array = np.asarray(tifffile.imread(str(path)))
    else:
        from PIL import Image, UnidentifiedImageError
        try:
            with Image.open(path) as image:
                if image.mode in ("I;16", "I;16B", "I;16L", "I"):
                    array = np.asarray(image, dtype=np.int64)
                    array = np.clip(array, 0, 65535).astype(np.uint16)
                elif image.mode in ("L", "RGB"):
                    array = np.asarray(image)
                elif image.mode in ("LA", "1"):
                    array = np.asarray(image.convert("L"))
                else:
                    array = np.asarray(image.convert("RGB"))
        except UnidentifiedImageError as error:
            raise OSError(f"not a picture that Pillow can read ({path.suffix or 'no extension'})") from error
    array = _drop_alpha(array)
    if array.dtype not in (np.uint8, np.uint16) or array.ndim not in (2, 3) or \
            (array.ndim == 3 and array.shape[2] != 3):
        raise ValueError(f"holds {array.dtype} pixels of shape {array.shape}, "
                         "not an 8- or 16-bit grayscale or RGB photograph")
    return array


def _png16(array: np.ndarray) -> bytes:
    """A 16-bit PNG (grayscale or RGB), which Pillow cannot write in colour."""
    height, width = array.shape[:2]
    colour = 2 if array.ndim == 3 else 0
    rows = array.astype(">u2").reshape(height, -1).view(np.uint8)
    raw = np.hstack([np.zeros((height, 1), np.uint8), rows]).tobytes()

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 16, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6))
            + chunk(b"IEND", b""))


def write_atomically(path: str | os.PathLike, write) -> None:
    """Call write(temporary_path) and move the result onto path in one step,
    so that a reader never finds a half-written file."""
    path = Path(path)
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.stem}-", suffix=path.suffix)
    os.close(handle)
    try:
        write(temporary)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def write_image(path: str | os.PathLike, image: np.ndarray, *, bits: int | None = None) -> None:
    """Write a photograph (uint8, uint16, or float on [0, 1]) as PNG, JPEG
    or TIFF, chosen by the extension, atomically.

    ``bits`` (8 or 16) sets the depth of the file; by default 8 for uint8
    and 16 for uint16 and float images (JPEG: always 8).
    """
    path = Path(path)
    suffix = path.suffix.lower()
    array = np.asarray(image)
    if bits is None:
        bits = 8 if array.dtype == np.uint8 or suffix in (".jpg", ".jpeg") else 16
    if bits not in (8, 16):
        raise ValueError("bits must be 8 or 16")
    if suffix in (".jpg", ".jpeg") and bits == 16:
        raise ValueError("JPEG holds 8 bits per channel: write PNG or TIFF for 16")
    top = 255 if bits == 8 else 65535
    if array.dtype == np.uint8:
        scaled = array.astype(np.float64) / 255
    elif array.dtype == np.uint16:
        scaled = array.astype(np.float64) / 65535
    else:
        scaled = array.astype(np.float64)
    pixels = np.round(np.clip(np.nan_to_num(scaled), 0, 1) * top).astype(np.uint8 if bits == 8 else np.uint16)

    def write(target: str) -> None:
        if suffix in _TIFF:
            import tifffile
            tifffile.imwrite(target, pixels, photometric="rgb" if pixels.ndim == 3 else "minisblack")
        elif suffix == ".png" and bits == 16:
            Path(target).write_bytes(_png16(pixels))
        else:
            from PIL import Image
            options = {"quality": 95} if suffix in (".jpg", ".jpeg") else {}
            Image.fromarray(pixels).save(target, format=_format(suffix), **options)

    write_atomically(path, write)


def _format(suffix: str) -> str:
    from PIL import Image
    Image.init()
    if suffix not in Image.EXTENSION:
        raise ValueError(f"cannot write pictures of the kind {suffix or '(no extension)'}: "
                         "use .png, .jpg or .tif")
    return Image.EXTENSION[suffix]


def kernel_picture(kernel: np.ndarray, *, scale: int | None = None) -> np.ndarray:
    """The kernel as an 8-bit picture: its largest value white, each pixel a
    block of ``scale`` pixels (default: about 200 pixels across)."""
    k = np.asarray(kernel, dtype=np.float64)
    top = k.max() if k.size and np.isfinite(k).all() and k.max() > 0 else 1.0
    scale = scale or max(1, 200 // max(k.shape))
    picture = np.round(np.clip(k / top, 0, 1) * 255).astype(np.uint8)
    return np.kron(picture, np.ones((scale, scale), np.uint8))
