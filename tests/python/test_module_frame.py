import inspect
import math

import numpy as np
import pytest

from velmoraine import _core


def test_version_and_empty_docstring():
    assert _core.__version__ == "0.1.1"
    assert not _core.__doc__


@pytest.mark.parametrize(
    "function, parameters",
    [
        (_core._defaults, "(classification)"),
        (_core._resolve_replacement, "(n_rows, replacement, classification)"),
        (_core._fit_plan, "(n_rows, n_trees, bootstrap_fraction, bootstrap_max, replacement, oob, "
                          "output_dimensions)"),
        (_core._sample_indices, "(n_rows, sample_rows, seed=None, stream=0)"),
    ],
)
def test_functions_carry_text_signatures(function, parameters):
    assert str(inspect.signature(function)) == parameters
    assert not function.__doc__


def test_forest_error_is_value_error_with_the_message_as_only_argument():
    with pytest.raises(ValueError) as raised:
        _core._fit_plan(0, None, None, None, False, False, 1)
    assert raised.type is ValueError
    assert raised.value.args == ("X must contain at least one row",)


def fit_plan_args(**changes):
    args = dict(n_rows=100, n_trees=None, bootstrap_fraction=None, bootstrap_max=None,
                replacement=False, oob=False, output_dimensions=1)
    args.update(changes)
    return args


@pytest.mark.parametrize(
    "changes, error",
    [
        ({"n_rows": -1}, OverflowError),
        ({"n_rows": 2**64}, OverflowError),
        ({"n_rows": 10.0}, TypeError),
        ({"n_rows": "10"}, TypeError),
        ({"n_rows": None}, TypeError),
        ({"n_trees": -3}, OverflowError),
        ({"replacement": 1}, TypeError),
        ({"oob": None}, TypeError),
        ({"bootstrap_fraction": "0.5"}, TypeError),
        ({"output_dimensions": 1.5}, TypeError),
    ],
)
def test_conversion_failures_come_before_any_work(changes, error):
    # n_rows 0 would be a ValueError: conversion of every argument is checked first.
    args = fit_plan_args(n_rows=0)
    args.update(changes)
    with pytest.raises(error):
        _core._fit_plan(**args)


def test_conversion_error_notes_the_argument():
    with pytest.raises(TypeError) as raised:
        _core._fit_plan(**fit_plan_args(oob=1))
    assert any("oob" in note for note in getattr(raised.value, "__notes__", ["oob"]))


def test_accepted_scalar_forms():
    # Flags take bool and NumPy's bool; counts take any integer index; floats take ints.
    plan = _core._fit_plan(np.uint64(1000), np.int32(10), 1, None, np.bool_(True), False, 1)
    assert plan == (10, 1000, 1000)
    assert _core._fit_plan(1000, 10, np.float32(0.5), None, False, True, 1) == (10, 500, 1000)


def test_binding_follows_python_rules_for_arguments():
    with pytest.raises(TypeError, match="missing required argument 'classification'"):
        _core._defaults()
    with pytest.raises(TypeError, match="unexpected keyword argument 'classify'"):
        _core._defaults(classify=True)
    with pytest.raises(TypeError, match="multiple values for argument 'classification'"):
        _core._defaults(True, classification=True)
    with pytest.raises(TypeError, match="at most 1 positional"):
        _core._defaults(True, False)
    assert _core._defaults(classification=True)["max_features"] == 0.6


def test_defaults_hold_the_package_settings_in_order():
    regression = _core._defaults(False)
    assert list(regression.items()) == [
        ("n_trees", None), ("min_node_size", 8), ("bootstrap_fraction", None),
        ("bootstrap_max", 40000), ("replacement", None), ("max_node_samples", 320),
        ("split_prior_rows", 3.0), ("class_weight_power", 0.75), ("cutoff_divisor", 10.0),
        ("random_splitter", False), ("max_features", 0.9), ("seed", None), ("oob", False),
        ("max_dummy_cardinality", 1), ("allow_new_missing", False),
    ]
    classification = _core._defaults(True)
    assert classification["max_features"] == 0.6
    assert {k: v for k, v in classification.items() if k != "max_features"} == {
        k: v for k, v in regression.items() if k != "max_features"}
    assert regression is not _core._defaults(False)


@pytest.mark.parametrize(
    "n_rows, replacement, classification, expected",
    [
        (9999, None, False, True),
        (10000, None, False, False),
        (39999, None, True, True),
        (40000, None, True, False),
        (5, False, False, False),
        (10**9, True, True, True),
    ],
)
def test_resolve_replacement(n_rows, replacement, classification, expected):
    assert _core._resolve_replacement(n_rows, replacement, classification) is expected


@pytest.mark.parametrize(
    "changes, expected",
    [
        ({}, (64, 100, 100)),
        ({"n_rows": 10, "oob": True}, (64, 8, 10)),
        ({"n_rows": 3000000, "bootstrap_fraction": 0.5}, (32, 1500000, 3000000)),
        ({"n_rows": 1000, "n_trees": 10, "bootstrap_fraction": 1.5, "replacement": True},
         (10, 1500, 1000)),
        ({"n_rows": 1000, "bootstrap_fraction": 0.001}, (64, 1, 41)),
        ({"n_rows": 1000, "bootstrap_max": 100, "output_dimensions": 3}, (64, 300, 1000)),
        ({"n_rows": 16777217}, (32, 16777216, 16777217)),
        ({"n_rows": 1000000, "n_trees": 3, "bootstrap_max": 1000}, (3, 1000, 1890)),
        ({"n_rows": 2**64 - 1, "n_trees": 2**64 - 1, "bootstrap_max": 2**64 - 1,
          "output_dimensions": 2}, (2**64 - 1, 2**64 - 1, (2**64 - 1) // 100 + 1)),
    ],
)
def test_fit_plan(changes, expected):
    assert _core._fit_plan(**fit_plan_args(**changes)) == expected


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"n_rows": 0, "n_trees": 0, "bootstrap_fraction": math.nan},
         "X must contain at least one row"),
        ({"n_trees": 0, "output_dimensions": 0}, "n_trees must be greater than zero"),
        ({"output_dimensions": 0, "bootstrap_fraction": -1.0},
         "output_dimensions must be greater than zero"),
        ({"bootstrap_fraction": math.nan}, "bootstrap_fraction must be finite and greater than zero"),
        ({"bootstrap_fraction": -0.5}, "bootstrap_fraction must be finite and greater than zero"),
        ({"bootstrap_fraction": 1e39, "replacement": True},
         "bootstrap_fraction must be finite and greater than zero"),
        ({"n_rows": 1000, "n_trees": 10, "bootstrap_fraction": 1.5},
         "bootstrap_fraction cannot exceed 1 without replacement"),
        ({"bootstrap_max": 0}, "bootstrap_max must be greater than zero"),
    ],
)
def test_fit_plan_failures(changes, message):
    with pytest.raises(ValueError) as raised:
        _core._fit_plan(**fit_plan_args(**changes))
    assert raised.value.args == (message,)
