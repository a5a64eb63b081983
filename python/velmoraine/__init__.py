"""Random forests for tabular data, trained and applied by a C++ engine."""

# The native module links the libarrow that ships inside pyarrow; importing pyarrow first
# loads that library whatever the install layout.
import pyarrow as _pyarrow  # noqa: F401

from velmoraine import _core
from velmoraine._estimators import ForestClassifier, ForestRegressor, load

__version__: str = _core.__version__

__all__ = ["ForestClassifier", "ForestRegressor", "__version__", "load"]
