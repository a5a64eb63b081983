"""Random forests for tabular data, trained and applied by a C++ engine."""

import os as _os
import sys as _sys
from typing import TYPE_CHECKING, Any


def _is_command() -> bool:
    """True when this process is the `velmoraine` command (`python -m velmoraine` or the
    console script) rather than a program that imports the library."""
    argv = getattr(_sys, "orig_argv", [])
    return (any(a == "-m" and b == "velmoraine" for a, b in zip(argv, argv[1:]))
            or (len(argv) > 1 and _os.path.basename(argv[1]) == "velmoraine"))


try:
    # The native module links the libarrow that ships inside pyarrow; importing pyarrow first
    # loads that library whatever the install layout.
    import pyarrow as _pyarrow  # noqa: F401

    from velmoraine import _core, _threads
except KeyboardInterrupt:
    # Ctrl-C while the command starts: one line, as at any other moment of a command.
    if not _is_command():
        raise
    _sys.stderr.write("velmoraine: interrupted\n")
    raise SystemExit(130) from None

if TYPE_CHECKING:
    from velmoraine._estimators import ForestClassifier, ForestRegressor, load

# In a process pool's worker, the engine uses that worker's share of the cores.
_threads.use_worker_share()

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
