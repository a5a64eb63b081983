"""Regression forests: velmoraine against scikit-learn's RandomForestRegressor.

Every measurement runs in a fresh process, so that its peak memory belongs to one fit. Both
libraries see the same generated data (`make_data`) and are compared twice: with the same
tree count and per-tree sample size, and each with its own defaults. Ratios above 1 favour
velmoraine.

    python benchmarks/regression.py                 # 1e5, 1e6 and 1e7 rows
    python benchmarks/regression.py --rows 100000   # one size
    python benchmarks/regression.py --rows 100000 --offset 10000 --velmoraine-only
                                                    # targets sharing a large constant
"""

import argparse
import os
import pickle
import time

import numpy as np

from harness import measure, print_pair, report, timed

N_FEATURES = 20
N_INFORMATIVE = 10
HELD_OUT_ROWS = 100_000
PREDICT_ROWS = 1_000_000
MATCHED_TREES = 50
MATCHED_SAMPLE_ROWS = 40_000


def make_data(n_rows, seed):
    """Friedman #1 on the first five features, five more informative copies with noise, and
    ten features of pure noise; targets with unit Gaussian noise."""
    rng = np.random.default_rng(seed)
    x = rng.random((n_rows, N_FEATURES), dtype=np.float32)
    y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3]
         + 5 * x[:, 4])
    # Features 5 to 9 are noisy views of the first five: informative, correlated.
    x[:, 5:N_INFORMATIVE] = np.clip(
        x[:, :5] + rng.normal(0, 0.1, (n_rows, 5)).astype(np.float32), 0, 1)
    y = (y + rng.normal(0, 1, n_rows)).astype(np.float32)
    return x, y


def r2(y, prediction):
    return 1 - float(np.sum((y - prediction) ** 2) / np.sum((y - y.mean()) ** 2))


def run_velmoraine(x, y, x_test, mode):
    from velmoraine import _core
    import sys
    # The numeric encoder of the tests: dense codes without the table encoder.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "python"))
    from numeric_codes import encode_numeric

    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    defaults = _core._defaults(False)
    replacement = _core._resolve_replacement(len(y), defaults["replacement"], False)
    if mode == "matched":
        n_trees, sample_rows = MATCHED_TREES, min(MATCHED_SAMPLE_ROWS, len(y))
    else:
        n_trees, sample_rows, _ = _core._fit_plan(
            len(y), defaults["n_trees"], defaults["bootstrap_fraction"],
            defaults["bootstrap_max"], replacement, False, 1)
    forest, fit_seconds, peak = timed(
        _core.Forest.fit, codes, y, cutoff_values, cutoff_offsets, group_ids, n_trees,
        defaults["min_node_size"], None, None, sample_rows, replacement,
        defaults["max_node_samples"], defaults["split_prior_rows"], defaults["cutoff_divisor"],
        0, False, defaults["random_splitter"], 2, defaults["max_features"], None)
    model_bytes = 16 * sum(nodes for nodes, _, _ in forest.tree_structures)
    return forest.predict, fit_seconds, peak, model_bytes, n_trees, sample_rows


def run_sklearn(x, y, x_test, mode):
    from sklearn.ensemble import RandomForestRegressor

    if mode == "matched":
        model = RandomForestRegressor(n_estimators=MATCHED_TREES,
                                      max_samples=min(MATCHED_SAMPLE_ROWS, len(y)),
                                      n_jobs=-1, random_state=0)
    else:
        model = RandomForestRegressor(n_jobs=-1, random_state=0)
    _, fit_seconds, peak = timed(model.fit, x, y)
    model_bytes = len(pickle.dumps(model, protocol=pickle.HIGHEST_PROTOCOL))
    sample_rows = model.max_samples or len(y)
    return model.predict, fit_seconds, peak, model_bytes, model.n_estimators, sample_rows


def worker(library, n_rows, mode, offset):
    x, y = make_data(n_rows, seed=1)
    x_test, y_test = make_data(HELD_OUT_ROWS, seed=2)
    y, y_test = y + np.float32(offset), y_test + np.float32(offset)
    x_predict, _ = make_data(PREDICT_ROWS, seed=3)
    run = run_velmoraine if library == "velmoraine" else run_sklearn
    predict, fit_seconds, peak, model_bytes, n_trees, sample_rows = run(x, y, x_test, mode)
    score = r2(y_test, predict(x_test))
    start = time.perf_counter()
    predict(x_predict)
    predict_seconds = time.perf_counter() - start
    report(dict(library=library, rows=n_rows, mode=mode, trees=n_trees, sample_rows=sample_rows,
                fit_s=fit_seconds, predict_s=predict_seconds, r2=score, peak_mb=peak / 2**20,
                model_mb=model_bytes / 2**20))


COLUMNS = [("trees", "trees", "d"), ("sample_rows", "sample", "d"), ("fit_s", "fit_s", ".2f"),
           ("predict_s", "predict_s", ".2f"), ("r2", "R2", ".4f"), ("peak_mb", "peak_MB", ".0f"),
           ("model_mb", "model_MB", ".1f")]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, nargs="*", default=[100_000, 1_000_000, 10_000_000])
    parser.add_argument("--defaults-up-to", type=int, default=1_000_000,
                        help="largest row count for the own-defaults comparison "
                             "(scikit-learn's defaults grow every tree on all rows)")
    parser.add_argument("--offset", type=float, default=0.0,
                        help="a constant added to every target (R2 should not change)")
    parser.add_argument("--velmoraine-only", action="store_true",
                        help="skip scikit-learn")
    parser.add_argument("--worker", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker[0], int(args.worker[1]), args.worker[2], float(args.worker[3]))
        return
    print(f"cores: {os.cpu_count()}, target offset: {args.offset:g}")
    for n_rows in args.rows:
        for mode in ("matched", "defaults"):
            if mode == "defaults" and n_rows > args.defaults_up_to:
                continue
            ours = measure(__file__, "velmoraine", n_rows, mode, args.offset)
            if args.velmoraine_only:
                cells = " ".join(f"{title}={format(ours[key], fmt)}"
                                 for key, title, fmt in COLUMNS)
                print(f"{mode} {n_rows} rows".ljust(26), "velmoraine", cells)
                continue
            theirs = measure(__file__, "sklearn", n_rows, mode, args.offset)
            print_pair(f"{mode} {n_rows} rows", ours, theirs, COLUMNS, "r2")


if __name__ == "__main__":
    main()
