"""python -m deblurkit: the deblurkit command."""
import sys

from .cli import main

sys.exit(main())
