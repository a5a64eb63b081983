"""Demonstration run: `python -m velmoraine`."""

import time

import numpy as np

from velmoraine import _core
from velmoraine._numeric import encode_numeric


def friedman(n_rows, rng):
    """Friedman's first regression problem with unit noise and five noise features."""
    x = rng.random((n_rows, 10), dtype=np.float32)
    y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3]
         + 5 * x[:, 4] + rng.normal(0, 1, n_rows))
    return x, y.astype(np.float32)


def show_plan(n_rows, defaults):
    replacement = _core._resolve_replacement(n_rows, defaults["replacement"], False)
    n_trees, sample_rows, evaluation_rows = _core._fit_plan(
        n_rows, defaults["n_trees"], defaults["bootstrap_fraction"], defaults["bootstrap_max"],
        replacement, True, 1)
    print(f"fit plan for {n_rows} rows with out-of-bag estimates: {n_trees} trees of "
          f"{sample_rows} rows, {evaluation_rows} evaluation rows, replacement={replacement}")
    return n_trees, sample_rows, replacement


def train_regression(defaults):
    rng = np.random.default_rng(0)
    x, y = friedman(200_000, rng)
    x_test, y_test = friedman(50_000, rng)
    n_trees, sample_rows, replacement = show_plan(len(y), defaults)
    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    start = time.perf_counter()
    forest = _core.Forest.fit(
        codes, y, cutoff_values, cutoff_offsets, group_ids, n_trees, defaults["min_node_size"],
        None, None, sample_rows, replacement, defaults["max_node_samples"],
        defaults["split_prior_rows"], defaults["cutoff_divisor"], 0, True,
        defaults["random_splitter"], 2, defaults["max_features"], None)
    seconds = time.perf_counter() - start
    prediction = forest.predict(x_test)
    r2 = 1 - np.sum((y_test - prediction) ** 2) / np.sum((y_test - y_test.mean()) ** 2)
    oob = forest.oob_prediction
    seen = ~np.isnan(oob)
    oob_r2 = 1 - np.sum((y[seen] - oob[seen]) ** 2) / np.sum((y[seen] - y[seen].mean()) ** 2)
    print(f"regression forest: {forest.n_trees} trees fitted on {len(y)} rows in "
          f"{seconds:.2f} s; held-out R2 {r2:.4f}, out-of-bag R2 {oob_r2:.4f}")
    top = np.argsort(forest.feature_importances)[::-1][:5]
    print("  most important features:", ", ".join(
        f"x{f} ({forest.feature_importances[f]:.3f})" for f in top))


def main() -> None:
    print(f"velmoraine {_core.__version__}")
    defaults = _core._defaults(False)
    print("regression defaults:", ", ".join(f"{k}={v!r}" for k, v in defaults.items()))
    train_regression(defaults)


if __name__ == "__main__":
    main()
