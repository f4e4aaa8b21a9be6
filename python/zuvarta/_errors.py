"""Exceptions and warnings of the zuvarta package."""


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
