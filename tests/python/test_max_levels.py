"""The bound on a numeric column's levels: fewer cutoffs and a smaller model file on columns of
many distinct values, nothing changed on columns within the bound, every value kept by None."""

import numpy as np
import pandas as pd
import pytest

import velmoraine
from velmoraine._cli import main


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
