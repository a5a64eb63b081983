"""Classification forests: velmoraine against scikit-learn's RandomForestClassifier.

Every measurement runs in a fresh process, so that its peak memory belongs to one fit. Data:
a generated 3-class problem (scikit-learn's make_classification: 20 features, 10 of them
informative, the rest noise) at several sizes, and scikit-learn's bundled digits (1797 rows,
10 classes) for accuracy on real data. Both libraries are compared with the same tree count
and per-tree sample size, and each with its own defaults.

    python benchmarks/classification.py                  # 1e5, 1e6 and 1e7 rows, then digits
    python benchmarks/classification.py --rows 100000
"""

import argparse
import os
import pickle
import time

import numpy as np

from harness import measure, print_pair, report, timed

HELD_OUT_ROWS = 100_000
PREDICT_ROWS = 1_000_000


def make_data(name, n_rows):
    """(x, y, x_test, y_test, x_predict) as float32 features and 0-based class labels."""
    if name == "digits":
        from sklearn.datasets import load_digits
        from sklearn.model_selection import train_test_split

        x, y = load_digits(return_X_y=True)
        x_train, x_test, y_train, y_test = train_test_split(
            x.astype(np.float32), y, test_size=0.3, random_state=0, stratify=y)
        repeats = PREDICT_ROWS // len(x_test) + 1
        return x_train, y_train, x_test, y_test, np.tile(x_test, (repeats, 1))[:PREDICT_ROWS]
    from sklearn.datasets import make_classification

    total = n_rows + HELD_OUT_ROWS + PREDICT_ROWS
    x, y = make_classification(n_samples=total, n_features=20, n_informative=10,
                               n_redundant=0, n_classes=3, n_clusters_per_class=2,
                               flip_y=0.02, random_state=1)
    x = x.astype(np.float32)
    return (x[:n_rows], y[:n_rows], x[n_rows:n_rows + HELD_OUT_ROWS],
            y[n_rows:n_rows + HELD_OUT_ROWS], x[n_rows + HELD_OUT_ROWS:])


def plan(n_rows, n_classes):
    """velmoraine's default tree count, sample size and replacement for this data."""
    from velmoraine import _core

    defaults = _core._defaults(True)
    replacement = _core._resolve_replacement(n_rows, defaults["replacement"], True)
    n_trees, sample_rows, _ = _core._fit_plan(
        n_rows, defaults["n_trees"], defaults["bootstrap_fraction"], defaults["bootstrap_max"],
        replacement, False, max(n_classes - 1, 1))
    return defaults, n_trees, sample_rows, replacement


def run_velmoraine(x, y, n_classes, mode):
    from velmoraine import _core
    import sys
    # The numeric encoder of the tests: dense codes without the table encoder.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "python"))
    from numeric_codes import encode_numeric

    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    defaults, n_trees, sample_rows, replacement = plan(len(y), n_classes)
    forest, fit_seconds, peak = timed(
        _core.ClassifierForest.fit, codes, y.astype(np.uint32), n_classes, cutoff_values,
        cutoff_offsets, group_ids, n_trees, defaults["min_node_size"], None, None, sample_rows,
        replacement, defaults["max_node_samples"], defaults["class_weight_power"],
        defaults["cutoff_divisor"], 0, False, defaults["random_splitter"], 2,
        defaults["max_features"], None)
    model_bytes = 16 * sum(nodes for nodes, _, _ in forest.tree_structures)
    model_bytes += 4 * n_classes * sum(leaves for _, leaves, _ in forest.tree_structures)
    return forest, fit_seconds, peak, model_bytes, n_trees, sample_rows


def run_sklearn(x, y, n_classes, mode):
    from sklearn.ensemble import RandomForestClassifier

    if mode == "matched":
        _, n_trees, sample_rows, _ = plan(len(y), n_classes)
        model = RandomForestClassifier(n_estimators=n_trees,
                                       max_samples=None if sample_rows >= len(y) else sample_rows,
                                       n_jobs=-1, random_state=0)
    else:
        model = RandomForestClassifier(n_jobs=-1, random_state=0)
    _, fit_seconds, peak = timed(model.fit, x, y)
    model_bytes = len(pickle.dumps(model, protocol=pickle.HIGHEST_PROTOCOL))
    sample_rows = model.max_samples or len(y)
    return model, fit_seconds, peak, model_bytes, model.n_estimators, sample_rows


def log_loss(y, proba):
    picked = proba[np.arange(len(y)), y]
    return float(-np.mean(np.log(np.clip(picked, 1e-15, 1))))


def worker(library, name, n_rows, mode):
    x, y, x_test, y_test, x_predict = make_data(name, n_rows)
    n_classes = int(y.max()) + 1
    run = run_velmoraine if library == "velmoraine" else run_sklearn
    model, fit_seconds, peak, model_bytes, n_trees, sample_rows = run(x, y, n_classes, mode)
    proba = model.predict_proba(x_test)
    accuracy = float(np.mean(model.predict(x_test) == y_test))
    start = time.perf_counter()
    model.predict(x_predict)
    predict_seconds = time.perf_counter() - start
    start = time.perf_counter()
    model.predict_proba(x_predict)
    proba_seconds = time.perf_counter() - start
    report(dict(library=library, rows=len(y), mode=mode, trees=n_trees, sample_rows=sample_rows,
                fit_s=fit_seconds, predict_s=predict_seconds, proba_s=proba_seconds,
                accuracy=accuracy, log_loss=log_loss(y_test, proba), peak_mb=peak / 2**20,
                model_mb=model_bytes / 2**20))


COLUMNS = [("trees", "trees", "d"), ("sample_rows", "sample", "d"), ("fit_s", "fit_s", ".2f"),
           ("predict_s", "predict_s", ".2f"), ("proba_s", "proba_s", ".2f"),
           ("accuracy", "acc", ".4f"), ("log_loss", "logloss", ".4f"),
           ("peak_mb", "peak_MB", ".0f"), ("model_mb", "model_MB", ".1f")]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, nargs="*", default=[100_000, 1_000_000, 10_000_000])
    parser.add_argument("--defaults-up-to", type=int, default=1_000_000,
                        help="largest row count for the own-defaults comparison "
                             "(scikit-learn's defaults grow every tree on all rows)")
    parser.add_argument("--worker", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker[0], args.worker[1], int(args.worker[2]), args.worker[3])
        return
    print(f"cores: {os.cpu_count()}")
    cases = [("generated", n) for n in args.rows] + [("digits", 0)]
    for name, n_rows in cases:
        for mode in ("matched", "defaults"):
            if mode == "defaults" and n_rows > args.defaults_up_to:
                continue
            ours = measure(__file__, "velmoraine", name, n_rows, mode)
            theirs = measure(__file__, "sklearn", name, n_rows, mode)
            print_pair(f"{mode} {name} {ours['rows']}", ours, theirs, COLUMNS, "accuracy")


if __name__ == "__main__":
    main()
