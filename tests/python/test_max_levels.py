"""The bound on a numeric column's levels: fewer cutoffs and a smaller model file on columns of
many distinct values, nothing changed on columns within the bound, every value kept by None."""

import numpy as np
import pandas as pd
import pytest

import velmoraine
from velmoraine._cli import main

from forest_data import fit_args


def table(rows, distinct, seed=0):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"a": rng.integers(0, distinct, rows) / 7.0, "b": rng.normal(size=rows)})
    return x, (x["a"] + x["b"]).to_numpy()


def cutoff_counts(model):
    return np.diff(model._encoder.cutoff_offsets.astype(np.int64))


@pytest.mark.parametrize("estimator", [velmoraine.ForestRegressor, velmoraine.ForestClassifier])
def test_the_bound_caps_cutoffs_and_none_keeps_every_value(estimator, tmp_path):
    x, y = table(20_000, 50)
    if estimator is velmoraine.ForestClassifier:
        y = y > np.median(y)
    sizes, counts = {}, {}
    for bound in (4096, 100, None):
        model = estimator(n_trees=5, random_state=1, max_levels=bound).fit(x, y)
        counts[bound] = cutoff_counts(model)
        model.save(tmp_path / f"{bound}.vlm")
        sizes[bound] = (tmp_path / f"{bound}.vlm").stat().st_size
    # Column a has 50 values, within every bound; column b has 20,000 distinct ones.
    assert counts[4096][0] == counts[100][0] == counts[None][0]
    assert counts[None][1] > 19_000
    assert counts[4096][1] <= 4096 and counts[100][1] <= 100
    assert sizes[100] < sizes[4096] < sizes[None]


def test_columns_within_the_bound_give_the_exact_model():
    x, y = table(3_000, 40)
    x["b"] = np.round(x["b"], 1)  # a few dozen distinct values
    bounded, exact = (velmoraine.ForestRegressor(n_trees=5, random_state=2, max_levels=bound)
                      .fit(x, y) for bound in (4096, None))
    np.testing.assert_array_equal(bounded._encoder.cutoff_values, exact._encoder.cutoff_values)
    np.testing.assert_array_equal(bounded.predict_trees(x), exact.predict_trees(x))


@pytest.mark.parametrize("bound", [1, 0, -3])
def test_bounds_below_two_are_refused(bound):
    x, y = table(100, 10)
    with pytest.raises(ValueError, match="max_levels"):
        velmoraine.ForestRegressor(n_trees=2, max_levels=bound).fit(x, y)


def test_command_line_max_levels(tmp_path, capsys):
    x, y = table(6_000, 30)
    data = tmp_path / "train.csv"
    x.assign(y=y).to_csv(data, index=False)
    for value in ("all", "300"):
        assert main(["train", str(data), "--target", "y", "--trees", "3", "--seed", "4",
                     "--max-levels", value, "--output", str(tmp_path / f"{value}.vlm")]) == 0
        model = velmoraine.load(tmp_path / f"{value}.vlm")
        assert (cutoff_counts(model)[1] > 5_000) == (value == "all")
        assert value == "all" or cutoff_counts(model)[1] <= 300
    capsys.readouterr()
    assert main(["train", str(data), "--target", "y", "--max-levels", "1",
                 "--output", str(tmp_path / "no.vlm")]) == 2
    assert "--max-levels" in capsys.readouterr().err
    assert not (tmp_path / "no.vlm").exists()


# One tree on every row once: each leaf's rows are exactly the training rows routed to it.
WHOLE_TABLE = dict(n_trees=1, replacement=False, bootstrap_fraction=1.0, bootstrap_max=None,
                   random_state=0)


@pytest.mark.parametrize("levels", [4, 32, 4096])
def test_a_binned_column_routes_each_value_to_the_leaf_of_its_training_rows(levels):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(20_000, 1))
    y = np.sin(3 * x[:, 0]) + rng.normal(0, 0.1, 20_000)
    model = velmoraine.ForestRegressor(max_levels=levels, **WHOLE_TABLE).fit(x, y)
    leaves = model.apply(x)[:, 0]
    values = model.predict(x).astype(np.float64)
    for leaf in np.unique(leaves):
        rows = leaves == leaf
        np.testing.assert_allclose(values[rows], y[rows].mean(), rtol=0, atol=1e-5)
    # A binned split falls between bins, never on one bin's top alone.
    assert all(equality == 0 for counts in model._forest.split_counts_by_depth
               for _, equality in counts)


def test_a_binned_column_predicts_the_bin_of_the_value():
    rng = np.random.default_rng(0)
    x = rng.normal(size=10_000)
    y = x + rng.normal(0, 0.1, 10_000)
    model = velmoraine.ForestRegressor(max_levels=4, max_depth=2, min_node_size=2,
                                       **WHOLE_TABLE).fit(x[:, None], y)
    # Four bins of about equal counts: the quartiles of the standard normal are -0.67, 0, 0.67.
    probes = np.array([[-2.0], [-0.5], [0.3], [2.0]])
    bins = np.searchsorted(np.quantile(x, [0.25, 0.5, 0.75]), probes[:, 0])
    means = np.array([y[np.searchsorted(np.quantile(x, [0.25, 0.5, 0.75]), x) == b].mean()
                      for b in range(4)])
    np.testing.assert_allclose(model.predict(probes), means[bins], atol=0.02)


def test_a_binned_column_gives_class_shares_of_its_training_rows():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(5_000, 2))
    y = (x[:, 0] + 0.3 * rng.normal(size=5_000) > 0).astype(int) + (x[:, 1] > 1)
    model = velmoraine.ForestClassifier(max_levels=8, **WHOLE_TABLE).fit(x, y)
    leaves = model.apply(x)[:, 0]
    proba = model.predict_proba(x)
    for leaf in np.unique(leaves):
        rows = leaves == leaf
        shares = np.bincount(y[rows], minlength=3) / rows.sum()
        np.testing.assert_allclose(proba[rows], np.broadcast_to(shares, proba[rows].shape),
                                   atol=1e-6)


def test_the_encoder_marks_binned_features_inexact_and_the_forest_checks_the_flags():
    from velmoraine import _core
    x, _ = table(3_000, 50)
    batch = velmoraine._tables.as_table(x).batch
    markers = [(5, "")] * 2
    encoder, codes, exact = _core.Encoder.fit(batch, markers, 1, False, [], [], max_levels=10)
    # Column a has 50 values (binned into 10), column b 3,000.
    assert exact.dtype == np.bool_ and exact.tolist() == [False, False]
    _, _, unbounded = _core.Encoder.fit(batch, markers, 1, False, [], [])
    assert unbounded.tolist() == [True, True]
    with pytest.raises(ValueError, match="^expected 2 exact feature flags, got 1$"):
        _core.Forest.fit(**dict(fit_args(x.to_numpy(np.float32), np.zeros(3_000, np.float32)),
                                exact_features=exact[:1]))
