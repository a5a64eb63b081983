"""The checks of the estimators' settings that come before a fit reads anything: a setting of
the wrong type is a TypeError and a count out of range a ValueError, each naming the setting;
scikit-learn's names of settings that velmoraine calls otherwise are refused with the name to
use. The engine checks the ranges of the other settings, with its own messages."""

from __future__ import annotations

import numbers
from collections.abc import Iterable, Mapping
from typing import Any

import numpy as np

# The largest count that the engine takes (an unsigned 64-bit integer).
MAX_COUNT = 2**64 - 1

# Counts and their least value.
_COUNTS = {"n_trees": 1, "min_node_size": 2, "max_depth": 1, "bootstrap_max": 1,
           "max_node_samples": 2, "max_dummy_cardinality": 1, "max_levels": 2}
_NUMBERS = ("bootstrap_fraction", "split_prior_rows", "class_weight_power", "cutoff_divisor")
_FLAGS = ("replacement", "random_splitter", "oob", "warm_start", "allow_new_missing")
# The settings above that may also be None.
_OPTIONAL = ("n_trees", "max_depth", "bootstrap_fraction", "bootstrap_max", "replacement",
             "max_levels")

RANDOM_STATE = ("random_state must be None, an integer from 0 to 2^64-1, or a NumPy random "
                "generator")
DATE_COLUMNS = ("date_columns must be None, a list of column names or a mapping of column "
                "names to formats")

# scikit-learn's names (of RandomForestRegressor and RandomForestClassifier) for settings
# that velmoraine has under another name.
SKLEARN_NAMES = {
    "n_estimators": "n_trees",
    "oob_score": "oob",
    "min_samples_split": "min_node_size",
    "bootstrap": "replacement",
    "max_samples": "bootstrap_fraction (a share of the rows) or bootstrap_max (a count of "
                   "rows)",
}


def refuse_sklearn_names(names: Iterable[str]) -> None:
    """Refuses scikit-learn's name of a setting that velmoraine calls otherwise, naming
    velmoraine's, as Python refuses an unknown keyword argument (TypeError)."""
    for name in names:
        if name in SKLEARN_NAMES:
            raise TypeError(f"{name} is scikit-learn's name: velmoraine calls it "
                            f"{SKLEARN_NAMES[name]}")


def is_integer(value: Any) -> bool:
    """An integer of Python or NumPy, and no bool."""
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def is_number(value: Any) -> bool:
    """A real number of Python or NumPy, and no bool."""
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def check_count(name: str, value: Any, least: int, optional: bool = False) -> None:
    """An integer from `least` to 2^64-1 (or None where `optional`)."""
    if optional and value is None:
        return
    if not is_integer(value):
        kind = "None or an integer" if optional else "an integer"
        raise TypeError(f"{name} must be {kind}, got {value!r}")
    if value < least:
        raise ValueError(f"{name} must be at least {least}, got {value}")
    if value > MAX_COUNT:
        raise ValueError(f"{name} must be at most 2^64-1, got {value}")


def check_random_state(value: Any) -> None:
    """None, a seed from 0 to 2^64-1 or a NumPy generator; nothing is drawn from one."""
    if value is None or isinstance(value, (np.random.RandomState, np.random.Generator)):
        return
    if not is_integer(value):
        raise TypeError(f"{RANDOM_STATE}, got {value!r}")
    if not 0 <= value <= MAX_COUNT:
        raise ValueError(f"{RANDOM_STATE}, got {value}")


def check_parameters(params: Mapping[str, Any]) -> None:
    """The types of the settings `params` (name to value, in the order of the signature), and
    the ranges of their counts, each failure naming its setting; only the first is told.
    `max_features`, `class_weight`, `missing_values` and `one_hot_groups`, whose values are
    read against the table, are checked where they are read, as are `n_jobs` (by the thread
    limit) and the engine's ranges of the numbers."""
    for name, value in params.items():
        optional = name in _OPTIONAL
        if name in _COUNTS:
            check_count(name, value, _COUNTS[name], optional)
        elif optional and value is None:
            continue
        elif name in _NUMBERS and not is_number(value):
            kind = "None or a number" if optional else "a number"
            raise TypeError(f"{name} must be {kind}, got {value!r}")
        elif name in _FLAGS and not isinstance(value, (bool, np.bool_)):
            kind = "None, True or False" if optional else "True or False"
            raise TypeError(f"{name} must be {kind}, got {value!r}")
        elif name == "verbose" and not isinstance(value, numbers.Integral):
            raise TypeError(f"verbose must be an integer, got {value!r}")
        elif name == "random_state":
            check_random_state(value)
        elif name == "date_columns":
            _check_date_columns(value)


def _check_date_columns(value: Any) -> None:
    if value is None or isinstance(value, Mapping):
        return
    if isinstance(value, str):
        raise TypeError("date_columns must be a list of column names or a mapping of column "
                        "names to formats, not a str")
    if not isinstance(value, Iterable) or isinstance(value, bytes):
        raise TypeError(f"{DATE_COLUMNS}, got {value!r}")

