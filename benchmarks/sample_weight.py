"""Sample weights: velmoraine's weighted row draws against scikit-learn's weighted split
statistics, each also fitted on the data with every row repeated as often as its weight.

velmoraine draws each tree's rows in proportion to the weights (with replacement here), so an
integer weight k should act as k copies of the row; scikit-learn multiplies each row's
bootstrap count by its weight in the split statistics. The weights are 0 to 3 and depend on
the first feature, the held-out rows carry weights by the same rule, and the score is the
weighted R2. Every fit draws the same number of rows per tree (the unrepeated row count).

    python benchmarks/sample_weight.py                # 100,000 rows
    python benchmarks/sample_weight.py --rows 300000
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "python"))
from regression import make_data  # noqa: E402

N_TREES = 50
HELD_OUT_ROWS = 100_000


def weights_of(x, rng):
    """0 to 3: rows with a large first feature count more, and a tenth of the rows not at all."""
    weights = 1.0 + np.floor(3.0 * x[:, 0]).astype(np.float64)
    weights[rng.random(len(x)) < 0.1] = 0.0
    return weights


def weighted_r2(y, prediction, weights):
    mean = np.average(y, weights=weights)
    return 1 - float(np.sum(weights * (y - prediction) ** 2) / np.sum(weights * (y - mean) ** 2))


def fit_velmoraine(x, y, weights, sample_rows):
    from velmoraine import _core
    from numeric_codes import encode_numeric

    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    defaults = _core._defaults(False)
    return _core.Forest.fit(
        codes, y, cutoff_values, cutoff_offsets, group_ids, N_TREES, defaults["min_node_size"],
        None, None, sample_rows, True, defaults["max_node_samples"],
        defaults["split_prior_rows"], defaults["cutoff_divisor"], 0, False,
        defaults["random_splitter"], 2, defaults["max_features"], None,
        sample_weight=weights).predict


def fit_sklearn(x, y, weights, sample_rows):
    from sklearn.ensemble import RandomForestRegressor

    model = RandomForestRegressor(n_estimators=N_TREES, max_samples=sample_rows,
                                  max_features=1.0 / 3.0, n_jobs=-1, random_state=0)
    model.fit(x, y, sample_weight=weights)
    return model.predict


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, default=100_000)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    x, y = make_data(args.rows, seed=1)
    weights = weights_of(x, rng)
    x_test, y_test = make_data(HELD_OUT_ROWS, seed=2)
    test_weights = weights_of(x_test, rng)
    copies = weights.astype(np.int64)
    x_repeated, y_repeated = np.repeat(x, copies, axis=0), np.repeat(y, copies)
    print(f"cores: {os.cpu_count()}, load: {os.getloadavg()[0]:.1f}, rows: {args.rows}, "
          f"repeated rows: {len(y_repeated)}, trees: {N_TREES}, draws per tree: {args.rows}")
    runs = [("velmoraine", "weights", fit_velmoraine, x, y, weights),
            ("velmoraine", "repeated rows", fit_velmoraine, x_repeated, y_repeated, None),
            ("scikit-learn", "weights", fit_sklearn, x, y, weights),
            ("scikit-learn", "repeated rows", fit_sklearn, x_repeated, y_repeated, None)]
    for library, kind, fit, train_x, train_y, train_weights in runs:
        start = time.perf_counter()
        predict = fit(train_x, train_y, train_weights, args.rows)
        seconds = time.perf_counter() - start
        score = weighted_r2(y_test, predict(x_test), test_weights)
        print(f"{library:<13} {kind:<14} fit_s={seconds:7.2f} weighted_R2={score:.4f}")


if __name__ == "__main__":
    main()
