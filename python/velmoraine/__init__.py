"""Random forests for tabular data, trained and applied by a C++ engine."""

from typing import TYPE_CHECKING, Any

# The native module links the libarrow that ships inside pyarrow; importing pyarrow first
# loads that library whatever the install layout.
import pyarrow as _pyarrow  # noqa: F401

from velmoraine import _core

if TYPE_CHECKING:
    from velmoraine._estimators import ForestClassifier, ForestRegressor, load

__version__: str = _core.__version__

__all__ = ["ForestClassifier", "ForestRegressor", "__version__", "load"]

_ESTIMATORS = ("ForestClassifier", "ForestRegressor", "load")


def __getattr__(name: str) -> Any:
    # The estimators load on first use: with scikit-learn installed they derive from its
    # base classes, and importing it takes most of a second.
    if name in _ESTIMATORS:
        from velmoraine import _estimators

        return getattr(_estimators, name)
    raise AttributeError(f"module 'velmoraine' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted([*globals(), *_ESTIMATORS])
