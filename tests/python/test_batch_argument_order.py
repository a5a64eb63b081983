"""Batch fits convert every argument, in signature order, before they check the configurations'
max-features kinds."""

import numpy as np
import pytest

from velmoraine._core import ClassifierForest, Forest
from numeric_codes import encode_numeric

from forest_data import batch_config


def batch_fit(forest_class, configs, oob_rows=None, y=None):
    x = np.arange(24, dtype=np.float32).reshape(12, 2)
    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    if forest_class is Forest:
        targets = np.arange(12, dtype=np.float32) if y is None else y
        return Forest.fit_batch(codes, targets, cutoff_values, cutoff_offsets, group_ids,
                                configs, oob_rows)
    labels = np.arange(12, dtype=np.uint32) % 2 if y is None else y
    return ClassifierForest.fit_batch(codes, labels, 2, cutoff_values, cutoff_offsets,
                                      group_ids, configs, oob_rows)


def without(key):
    config = batch_config()
    del config[key]
    return config


FOREST_CLASSES = pytest.mark.parametrize("forest_class", [Forest, ClassifierForest])


@FOREST_CLASSES
@pytest.mark.parametrize(
    "configs, oob_rows, error, note",
    [
        ([batch_config(max_features_kind=0)], -1, OverflowError, "argument `oob_rows`"),
        ([batch_config(max_features_kind=3)], 1.5, TypeError, "argument `oob_rows`"),
        ([batch_config(max_features_kind=0), without("seed")], None, KeyError,
         "argument `configs`"),
    ],
)
def test_a_conversion_error_wins_over_a_bad_kind(forest_class, configs, oob_rows, error, note):
    with pytest.raises(error) as raised:
        batch_fit(forest_class, configs, oob_rows)
    assert raised.value.__notes__ == [note]


@FOREST_CLASSES
def test_the_first_bad_kind_is_reported_as_from_fit(forest_class):
    configs = [batch_config(), batch_config(max_features_kind=3), batch_config(max_features_kind=0)]
    # A contiguity error of y comes later, as in fit.
    y = np.zeros(24, np.float32 if forest_class is Forest else np.uint32)[::2]
    with pytest.raises(ValueError) as raised:
        batch_fit(forest_class, configs, y=y)
    assert raised.value.args == ("unknown max_features kind",)
    assert not hasattr(raised.value, "__notes__")
