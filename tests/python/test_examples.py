"""The examples in the package's docstrings run and show what they say."""

import doctest
import importlib

import pytest

MODULES = ["deblurkit.retrieval", "deblurkit.projection", "deblurkit.kernels",
           "deblurkit.photograph", "deblurkit.batch", "deblurkit.images"]


@pytest.mark.parametrize("name", MODULES)
def test_docstring_examples(name):
    failures, _ = doctest.testmod(importlib.import_module(name), optionflags=doctest.ELLIPSIS)
    assert failures == 0
