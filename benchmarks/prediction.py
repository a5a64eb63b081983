"""Prediction speed: velmoraine against scikit-learn, XGBoost (inplace_predict) and, when asked
for, LightGBM, each predicting its own forest of the same tree count and about the same leaves
per tree.

Two forests on Friedman #1 (the regression benchmark's data): shallow (trees of about 700
nodes) and deep (about 30,000 nodes, larger than the caches). Every library fits once, then
predicts batches of 1, 10, 1,000 and 10^6 rows (the best of a few runs). Besides the ratios,
velmoraine's time is given in nanoseconds per node visit per core: seconds times cores over
rows times trees times the forest's mean leaf depth.

    python benchmarks/prediction.py                  # both forests, velmoraine, sklearn, XGBoost
    python benchmarks/prediction.py --classifier     # and predict_proba of classifier forests
    python benchmarks/prediction.py --only shallow --libraries velmoraine sklearn
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "python"))

from regression import make_data  # noqa: E402

N_TREES = 50
# Threads of XGBoost's and LightGBM's fits: their spinning OpenMP threads take minutes to fit
# on a busy machine when given every core. They predict on every core.
FIT_THREADS = 4
BATCHES = [1, 10, 1_000, 1_000_000]
# (sample rows per tree, minimum node size) of velmoraine's trees; the peers get its leaves.
FORESTS = {"shallow": (1_600, 8), "deep": (40_000, 6)}


def fit_velmoraine(x, y, sample_rows, min_node_size):
    from velmoraine import _core
    from numeric_codes import encode_numeric

    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    d = _core._defaults(False)
    forest = _core.Forest.fit(codes, y, cutoff_values, cutoff_offsets, group_ids, N_TREES,
                              min_node_size, None, None, sample_rows, False,
                              d["max_node_samples"], d["split_prior_rows"],
                              d["cutoff_divisor"], 0, False, False, 2, d["max_features"], None)
    return forest


def make_classes(n_rows, seed):
    """Three classes from make_classification over the regression data's 20 features."""
    from sklearn.datasets import make_classification

    x, y = make_classification(n_samples=n_rows, n_features=20, n_informative=10, n_classes=3,
                               random_state=seed)
    return x.astype(np.float32), y.astype(np.uint32)


def fit_velmoraine_classifier(x, y, sample_rows, min_node_size):
    from velmoraine import _core
    from numeric_codes import encode_numeric

    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    d = _core._defaults(True)
    return _core.ClassifierForest.fit(codes, y, 3, cutoff_values, cutoff_offsets, group_ids,
                                      N_TREES, min_node_size, None, None, sample_rows, False,
                                      d["max_node_samples"], d["class_weight_power"],
                                      d["cutoff_divisor"], 0, False, False, 1, 0.0, None)


def fit_peer_classifier(library, x, y, leaves, sample_rows, depth):
    if library == "sklearn":
        from sklearn.ensemble import RandomForestClassifier

        model = RandomForestClassifier(n_estimators=N_TREES, max_leaf_nodes=leaves,
                                       max_samples=sample_rows, n_jobs=-1, random_state=0)
        model.fit(x, y)
        return model.predict_proba
    if library == "xgboost":
        import xgboost

        model = xgboost.XGBRFClassifier(n_estimators=N_TREES, max_leaves=leaves,
                                        max_depth=depth, grow_policy="depthwise",
                                        tree_method="hist",
                                        subsample=min(1.0, sample_rows / len(y)),
                                        n_jobs=FIT_THREADS, random_state=0)
        model.fit(x, y)
        booster = model.get_booster()
        booster.set_param({"nthread": os.cpu_count()})
        return lambda rows: booster.inplace_predict(rows)
    raise ValueError(library)


def mean_leaf_depth(forest):
    """Mean depth of the leaves: leaves at depth d are twice the splits at d - 1 less the
    splits at d."""
    splits = np.sum([[s for s, _ in per_depth] for per_depth in forest.split_counts_by_depth],
                    axis=0)
    leaves = 2 * np.concatenate([[0.5], splits[:-1]]) - splits
    return float(np.sum(np.arange(len(leaves)) * leaves) / np.sum(leaves))


def fit_peer(library, x, y, leaves, sample_rows, depth):
    if library == "sklearn":
        from sklearn.ensemble import RandomForestRegressor

        model = RandomForestRegressor(n_estimators=N_TREES, max_leaf_nodes=leaves,
                                      max_samples=sample_rows, n_jobs=-1, random_state=0)
        model.fit(x, y)
        return model.predict
    if library == "xgboost":
        import xgboost

        # Depth-wise growth capped at the leaf count: loss-guided growth of this many leaves
        # takes minutes.
        model = xgboost.XGBRFRegressor(n_estimators=N_TREES, max_leaves=leaves, max_depth=depth,
                                       grow_policy="depthwise", tree_method="hist",
                                       subsample=min(1.0, sample_rows / len(y)),
                                       n_jobs=FIT_THREADS, random_state=0)
        model.fit(x, y)
        booster = model.get_booster()
        booster.set_param({"nthread": os.cpu_count()})
        return lambda rows: booster.inplace_predict(rows)
    if library == "lightgbm":
        import lightgbm

        model = lightgbm.LGBMRegressor(boosting_type="rf", n_estimators=N_TREES,
                                       num_leaves=leaves, subsample=min(0.99, sample_rows / len(y)),
                                       subsample_freq=1, min_child_samples=2,
                                       n_jobs=FIT_THREADS, verbose=-1, random_state=0)
        model.fit(x, y)
        return lambda rows: model.predict(rows, num_threads=os.cpu_count())
    raise ValueError(library)


def best_time(predict, rows, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        predict(rows)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--only", choices=sorted(FORESTS), nargs="*", default=list(FORESTS))
    parser.add_argument("--libraries", nargs="*",
                        default=["velmoraine", "sklearn", "xgboost"])
    parser.add_argument("--classifier", action="store_true",
                        help="also predict_proba of classifier forests")
    args = parser.parse_args()
    print(f"cores: {os.cpu_count()}, load average: {os.getloadavg()[0]:.1f}", flush=True)
    x_all, _ = make_data(max(BATCHES), seed=3)
    for name in args.only:
        sample_rows, min_node_size = FORESTS[name]
        x, y = make_data(sample_rows * 2, seed=1)
        forest = fit_velmoraine(x, y, sample_rows, min_node_size)
        compare(f"{name} regression, predict", forest, forest.predict, args.libraries,
                lambda lib, leaves, depth: fit_peer(lib, x, y, leaves, sample_rows, depth),
                x_all, mean_leaf_depth(forest))
    if args.classifier:
        x_classes, _ = make_classes(max(BATCHES), seed=3)
        for name in args.only:
            sample_rows, min_node_size = FORESTS[name]
            x, y = make_classes(sample_rows * 2, seed=1)
            forest = fit_velmoraine_classifier(x, y, sample_rows, min_node_size)
            compare(f"{name} classification, predict_proba", forest, forest.predict_proba,
                    [lib for lib in args.libraries if lib in ("velmoraine", "sklearn", "xgboost")],
                    lambda lib, leaves, depth: fit_peer_classifier(lib, x, y, leaves,
                                                                   sample_rows, depth),
                    x_classes, None)


def compare(title, forest, ours, libraries, fit_peer_of, x_all, depth):
    """Prints the times of every batch size for velmoraine and the peers; ns per visit when
    the mean leaf depth is known."""
    cores = os.cpu_count()
    structures = forest.tree_structures
    nodes = np.mean([s[0] for s in structures])
    leaves = int(round(np.mean([s[1] for s in structures])))
    max_depth = max(s[2] for s in structures)
    shown_depth = f", mean leaf depth {depth:.1f}" if depth is not None else ""
    print(f"{title}: {N_TREES} trees, {nodes:.0f} nodes per tree{shown_depth}", flush=True)
    predictors = {"velmoraine": ours}
    for library in libraries:
        if library != "velmoraine":
            predictors[library] = fit_peer_of(library, leaves, max_depth)
    for batch in BATCHES:
        rows = np.ascontiguousarray(x_all[:batch])
        repeats = 10 if batch >= 100_000 else 20
        times = {lib: best_time(p, rows, repeats) for lib, p in predictors.items()}
        ours_s = times["velmoraine"]
        cell = f"velmoraine {ours_s * 1e3:9.3f} ms"
        if depth is not None:
            ns = ours_s * cores * 1e9 / (batch * N_TREES * depth)
            cell += f" ({ns:6.2f} ns/visit/core)"
        cells = [cell] + [f"{lib} {t * 1e3:9.3f} ms (x{t / ours_s:.1f})"
                          for lib, t in times.items() if lib != "velmoraine"]
        print(f"  {batch:>9} rows: " + ", ".join(cells), flush=True)


if __name__ == "__main__":
    main()
