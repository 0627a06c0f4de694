"""The deblurkit command: photographs in, sharp photographs out."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import List, Optional

import numpy as np

EXAMPLES = """\
examples:
  deblurkit deblur photo.jpg --kernel-size 25 -o sharp.png
      one photograph; the blur fits in 25 x 25 pixels (an upper bound is fine)
  deblurkit deblur photo.jpg -k 25 -o sharp.png --kernel-image kernel.png --kernel-numbers kernel.txt
      also the kernel, as a picture and as numbers
  deblurkit deblur *.jpg -k 25 --out-dir sharp/
      many photographs: sharp/<name>.png each, a progress bar, one line per
      file that fails; run it again to finish an interrupted batch
  deblurkit deblur *.tif -k 31 --out-dir sharp/ --format tif --bits 16 --scheduler tcp://host:8786
      on a Dask cluster (the workers must see the files)

Colour photographs stay in colour; 8-bit ones give 8-bit results and 16-bit
ones 16-bit (PNG, TIFF) unless --bits says otherwise.  The exit status is 0
when every photograph was deblurred, 1 when any failed, 2 for a wrong command.
"""


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="deblurkit",
        description="Remove camera shake from photographs: estimate each photograph's blur "
                    "kernel from the photograph alone, then deblur it.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    deblur = commands.add_parser(
        "deblur", help="deblur photographs (deblurkit deblur --help)", epilog=EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Estimate the blur kernel of each photograph and remove it.")
    deblur.add_argument("photos", nargs="+", metavar="PHOTO", help="PNG, JPEG or TIFF files")
    deblur.add_argument("-k", "--kernel-size", type=int, required=True,
                        help="side in pixels of the square that holds the blur (3 or more)")
    deblur.add_argument("-o", "--output", help="the sharp photograph (one PHOTO only)")
    deblur.add_argument("--out-dir", help="folder of the results, <name>.<format> each")
    deblur.add_argument("--format", default="png", choices=["png", "tif", "jpg"],
                        help="kind of the files written into --out-dir (default png)")
    deblur.add_argument("--bits", type=int, choices=[8, 16],
                        help="bits per channel of the results (default: as each photograph)")
    deblur.add_argument("--kernel-image", metavar="FILE",
                        help="write the kernel as a picture (with --out-dir: any value, "
                             "<name>.kernel.png each)")
    deblur.add_argument("--kernel-numbers", metavar="FILE",
                        help="write the kernel's values as text (with --out-dir: any value, "
                             "<name>.kernel.txt each)")
    deblur.add_argument("--seed", type=int, help="seed for repeatable results")
    deblur.add_argument("--noise-sigma", type=float,
                        help="noise level on the [0, 1] scale (default: estimated)")
    deblur.add_argument("--num-tries", type=int, help="phase retrieval tries (default 64)")
    deblur.add_argument("--max-side", type=float,
                        help="the kernel is estimated on the central part of at most this side "
                             "(default 512; inf: the whole photograph)")
    deblur.add_argument("--threads", type=int, help="threads (default: every core)")
    deblur.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://host:port)")
    deblur.add_argument("-q", "--quiet", action="store_true", help="no progress")
    return parser


def _options(args) -> tuple:
    estimate = {"seed": args.seed, "noise_sigma": args.noise_sigma, "num_tries": args.num_tries,
                "max_side": args.max_side}
    estimate = {name: value for name, value in estimate.items() if value is not None}
    deblur = {"noise_sigma": args.noise_sigma} if args.noise_sigma is not None else {}
    return estimate, deblur


def _fail(message: str) -> None:
    print(f"deblurkit: {message}", file=sys.stderr)


def _one(args, estimate: dict, deblur: dict) -> int:
    from .images import kernel_picture, read_image, write_atomically, write_image
    from .photograph import deblur_image, estimate_kernel
    photo = args.photos[0]
    try:
        image = read_image(photo)
    except (OSError, ValueError) as error:
        _fail(f"{photo}: {error}")
        return 1
    from .batch import untrusted_kernel_warnings
    try:
        (kernel, _), untrusted = untrusted_kernel_warnings(
            lambda: estimate_kernel(image, args.kernel_size, num_threads=args.threads,
                                    verbose=not args.quiet, **estimate))
        for text in untrusted:
            _fail(f"{photo}: {text}")
        sharp = deblur_image(image, kernel, num_threads=args.threads, **deblur)
        write_image(args.output, sharp, bits=args.bits)
        if args.kernel_image:
            write_image(args.kernel_image, kernel_picture(kernel))
        if args.kernel_numbers:
            write_atomically(args.kernel_numbers, lambda target: np.savetxt(target, kernel, fmt="%.17g"))
    except (OSError, ValueError, TypeError) as error:
        _fail(f"{photo}: {error}")
        return 1
    return 0


def _many(args, estimate: dict, deblur: dict) -> int:
    from .batch import deblur_batch
    client = None
    if args.scheduler:
        from distributed import Client
        client = Client(args.scheduler)
    try:
        result = deblur_batch(args.photos, args.kernel_size, args.out_dir, client=client,
                              image_format=args.format, bits=args.bits,
                              kernel_image=bool(args.kernel_image),
                              kernel_numbers=bool(args.kernel_numbers),
                              estimate_options=estimate, deblur_options=deblur,
                              num_threads=args.threads, progress=not args.quiet)
    except ValueError as error:
        _fail(str(error))
        return 2
    finally:
        if client is not None:
            client.close()
    names = {Path(photo).stem: photo for photo in args.photos}
    for name, text in result.untrusted.items():
        _fail(f"{names.get(name, name)}: {text}")
    for name, reason in result.failed.items():
        _fail(f"{names.get(name, name)}: {reason}")
    return 1 if result.failed else 0


def main(argv: Optional[List[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    if args.output and args.out_dir:
        parser.error("give -o/--output for one photograph or --out-dir for many, not both")
    if args.output and len(args.photos) > 1:
        parser.error("-o/--output takes one photograph; use --out-dir DIR for several")
    if not args.output and not args.out_dir:
        parser.error("say where the result goes: -o FILE (one photograph) or --out-dir DIR")
    estimate, deblur = _options(args)
    try:
        if args.output:
            return _one(args, estimate, deblur)
        return _many(args, estimate, deblur)
    except KeyboardInterrupt:
        _fail("interrupted")
        return 130


if __name__ == "__main__":
    sys.exit(main())
