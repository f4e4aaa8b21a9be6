"""Exceptions and warnings of the zuvarta package."""

import os
import sys
import warnings



class ComputationError(RuntimeError):
    """The library failed a computation (the command line's exit status 1).

    ``result`` holds what the run produced up to the failure (its ``journal`` names the cause).
    """

    def __init__(self, message, result=None):
        super().__init__(message)
        self.result = result


class ZuvartaWarning(UserWarning):
    """A comparison was left without a p-value or limits, or the letter display joins means that
    differ significantly: the same warnings the command line prints on stderr."""


class EvaluationWarning(RuntimeWarning):
    """A distribution function could not be evaluated at some points; their results are nan."""


def warn(message, category):
    """warnings.warn attributed to the caller's code: the first frame outside this package."""
    here = os.path.dirname(os.path.abspath(__file__))
    level, frame = 2, sys._getframe(1)
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == here:
        frame, level = frame.f_back, level + 1
    warnings.warn(message, category, stacklevel=level)
