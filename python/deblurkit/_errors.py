"""The exceptions of a refused call.

A call that the cores refuse raises :class:`RefusedValueError` (a
``ValueError``) or :class:`RefusedTypeError` (a ``TypeError``).  Both carry
the identifier and the message that the Octave modules give for the same
call, so that code can tell refusals apart by ``error.identifier``.
"""

from __future__ import annotations


class Refused(Exception):
    """A refused call: ``identifier`` is ``"Module:reason"``."""

    def __init__(self, identifier: str, message: str) -> None:
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __reduce__(self):  # refusals cross process boundaries (Dask workers)
        return (type(self), (self.identifier, self.message))


class RefusedValueError(Refused, ValueError):
    """A value that the call cannot take (a size, a range, a mode)."""


class RefusedTypeError(Refused, TypeError):
    """An argument of the wrong kind (not a number, not a real matrix)."""


# Messages that say an argument is of the wrong kind, not of a wrong value.
_TYPE_PHRASES = ("must be a real", "must be a number", "must be a full logical",
                 "must be text", "option name (text)", "must be real", "numeric or logical")


def _is_real_numbers(value) -> bool:
    if isinstance(value, (bool, int, float)):
        return True
    try:
        import numpy as np
        return np.asarray(value).dtype.kind in "biuf"
    except Exception:
        return False


def of_kind(error: Refused, arguments: dict, text: tuple = ()) -> Refused:
    """The refusal as a TypeError when the argument it names ("Module:name",
    a key of `arguments`) is of a kind no call could pass there: not real
    numbers, or not text for the names in `text`."""
    if isinstance(error, RefusedTypeError):
        return error
    name = error.identifier.split(":", 1)[-1]
    if name in arguments:
        value = arguments[name]
        wrong = not isinstance(value, str) if name in text else not _is_real_numbers(value)
        if wrong:
            return RefusedTypeError(error.identifier, error.message)
    return error


def refusal(identifier: str, message: str) -> Refused:
    """The exception of a core's refusal: a TypeError when the message says
    that an argument is of the wrong kind, otherwise a ValueError."""
    if any(phrase in message for phrase in _TYPE_PHRASES):
        return RefusedTypeError(identifier, message)
    return RefusedValueError(identifier, message)
