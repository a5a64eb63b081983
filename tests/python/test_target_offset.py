"""Targets that share a large constant: prices, temperatures in kelvin, years, timestamps.

A forest fitted on y + c grows the trees it grows on y and predicts c more. The targets here
are small integers, so y + c is exact in 32 bits for |c| up to 2^23, a million times their
spread of 7.
"""

import numpy as np
import pytest

from velmoraine import _core

from forest_data import fit_args, r2


def offset_problem(seed, decade):
    """Random integer targets in [0, 7] and an offset of random sign drawn from one decade."""
    rng = np.random.default_rng(seed)
    x = rng.random((600, 4), dtype=np.float32)
    y = np.clip(np.round(3 * x[:, 0] + 4 * x[:, 1] ** 2 + rng.normal(0, 0.5, 600)), 0, 7)
    magnitude = min(10 ** rng.uniform(decade, decade + 1), 7e6)
    offset = float(np.round(rng.choice([-1, 1]) * magnitude))
    return x, y, offset


MODES = {
    "exhaustive": {},
    "windowed, no prior": dict(max_node_samples=24, split_prior_rows=0.0, min_node_size=2),
    "random splitter": dict(random_splitter=True, min_node_size=3),
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("seed, decade", list(enumerate([2, 4, 6, 7])))
def test_offset_targets_grow_the_same_trees(seed, decade, mode):
    x, y, offset = offset_problem(seed, decade)
    base = _core.Forest.fit(**fit_args(x, y.astype(np.float32), **MODES[mode]))
    shifted = _core.Forest.fit(**fit_args(x, (y + offset).astype(np.float32), **MODES[mode]))

    assert shifted.tree_structures == base.tree_structures
    assert shifted.split_counts_by_depth == base.split_counts_by_depth
    np.testing.assert_array_equal(shifted.feature_importances, base.feature_importances)
    # Leaf values are means of a few targets near the constant: rounding at its scale.
    rounding = 16 * np.spacing(np.float32(abs(offset)))
    np.testing.assert_allclose(shifted.predict_trees(x) - offset, base.predict_trees(x),
                               rtol=0, atol=rounding)


@pytest.mark.parametrize("offset", [0.0, 1_000.0, 10_000.0])
def test_held_out_fit_does_not_depend_on_a_target_offset(offset):
    rng = np.random.default_rng(5)
    x = rng.random((4_000, 3), dtype=np.float32)
    y = 2 * x[:, 0] + rng.normal(0, 0.05, 4_000)
    forest = _core.Forest.fit(**fit_args(x[:3_000], (y[:3_000] + offset).astype(np.float32),
                                         min_node_size=2))
    assert r2(y[3_000:], forest.predict(x[3_000:]) - offset) > 0.95


@pytest.mark.parametrize("offset", [0.0, 2.0**20, 2.0**22])
def test_leaves_hold_their_rows_mean_whatever_the_offset(offset):
    # Targets on a grid of 1/2 near 2^22: exact in 32 bits.
    rng = np.random.default_rng(2)
    x = rng.random((3_000, 2), dtype=np.float32)
    y = np.round((2 * x[:, 0] + rng.normal(0, 0.3, 3_000)) * 2) / 2 + offset
    assert np.array_equal(y.astype(np.float32), y)
    one_tree = _core.Forest.fit(**fit_args(x, y.astype(np.float32), n_trees=1, replacement=False,
                                           bootstrap_fraction=1.0, bootstrap_max=None,
                                           max_depth=1))
    leaves = one_tree.apply(x)[:, 0]
    values = one_tree.predict(x).astype(np.float64)
    spacing = float(np.spacing(np.float32(max(abs(offset), 4.0))))
    for leaf in np.unique(leaves):
        rows = leaves == leaf
        np.testing.assert_allclose(values[rows], y[rows].mean(), rtol=0, atol=spacing)
    forest = _core.Forest.fit(**fit_args(x, y.astype(np.float32), n_trees=200))
    # The forest's mean of its trees, summed without a float's rounding at each tree.
    np.testing.assert_allclose(forest.predict(x), forest.predict_trees(x).mean(axis=1,
                                                                               dtype=np.float64),
                               rtol=0, atol=spacing)
