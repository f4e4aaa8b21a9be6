"""zuvarta: simultaneous inference among k estimated means.

- :func:`compare` (estimates, their covariance and error degrees of freedom) and :func:`anova`
  (a one-way layout from a DataFrame or arrays) run a whole request through the library, exactly as
  the ``zuvarta compare`` and ``zuvarta anova`` commands do, and return a
  :class:`ComparisonResult`.
- :mod:`zuvarta.dist`: the distributions of the maximum statistics behind the exact methods
  (``range``, ``group_range``, ``dunnett``, ``smm``, ``anom``), vectorised over NumPy arrays.
"""

try:
    from . import _core  # noqa: F401  (the compiled half)
except ImportError as error:
    raise ImportError(f"zuvarta: the compiled extension zuvarta._core cannot be loaded ({error}); build the "
                      f"project (scripts/setup.sh builds it into build/python)") from error
from . import dist
from ._errors import ComputationError, EvaluationWarning, ZuvartaWarning
from ._procedures import ComparisonResult, ConfidenceInterval, JournalLine, anova, compare

__version__ = _core.__version__  # the project's version, built into the extension

__all__ = ["compare", "anova", "dist", "ComparisonResult", "ConfidenceInterval", "JournalLine",
           "ComputationError", "ZuvartaWarning", "EvaluationWarning", "__version__"]
