"""Model files: velmoraine's own format against pickle and joblib of scikit-learn forests.

One run fits a velmoraine regression forest of 64 trees of about 20,000 nodes each (with its
encoder) and a scikit-learn RandomForestRegressor of 64 trees limited to the same mean leaf
count, so that both hold about the same number of nodes. It then compares the file sizes
and the load times (best of five, files in the page cache) of velmoraine's model file
(_save_regression / _load_model), pickle (highest protocol) and joblib (no compression).
Ratios above 1 favour velmoraine.

    python benchmarks/model_file.py
"""

import os
import pickle
import tempfile
import time

import joblib
import numpy as np
import pyarrow as pa
from sklearn.ensemble import RandomForestRegressor

from velmoraine import _core

N_ROWS = 45_000
N_FEATURES = 20
N_TREES = 64
LOADS = 5


def make_batch(seed=0):
    """Friedman #1 on the first five of twenty features, values on a grid of 0.001 as
    measured data would be; targets with unit Gaussian noise."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.random((N_ROWS, N_FEATURES)), 3).astype(np.float32)
    y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3]
         + 5 * x[:, 4] + rng.normal(0, 1, N_ROWS)).astype(np.float32)
    batch = pa.record_batch({f"x{i}": pa.array(x[:, i]) for i in range(N_FEATURES)})
    return batch, x, y


def fit_velmoraine(batch, y):
    markers = [(0, "")] * batch.num_columns
    encoder, codes = _core.Encoder.fit(batch, markers, 1, False, [], [])
    forest = _core.Forest.fit(
        x=codes, y=y, cutoff_values=encoder.cutoff_values,
        cutoff_offsets=encoder.cutoff_offsets, feature_group_ids=encoder.feature_group_ids,
        n_trees=N_TREES, min_node_size=8, bootstrap_fraction=None, bootstrap_max=None,
        sample_rows=None, replacement=True, max_node_samples=320, split_prior_rows=3.0,
        cutoff_divisor=10.0, seed=1, oob=False, random_splitter=False, max_features_kind=2,
        max_features_value=0.9, tracking_indices=None)
    metadata = (markers, [], [], [])
    return encoder, forest, metadata


def best_load_seconds(load):
    best = float("inf")
    for _ in range(LOADS):
        start = time.perf_counter()
        result = load()
        best = min(best, time.perf_counter() - start)
        del result
    return best


def main():
    batch, x, y = make_batch()
    encoder, forest, metadata = fit_velmoraine(batch, y)
    nodes = [s[0] for s in forest.tree_structures]
    leaves = [s[1] for s in forest.tree_structures]
    sklearn_forest = RandomForestRegressor(
        n_estimators=N_TREES, max_leaf_nodes=round(np.mean(leaves)), max_features=0.9,
        n_jobs=-1, random_state=1).fit(x, y)
    sklearn_nodes = [e.tree_.node_count for e in sklearn_forest.estimators_]

    with tempfile.TemporaryDirectory() as directory:
        ours = os.path.join(directory, "model.vlm")
        pickled = os.path.join(directory, "model.pkl")
        joblibbed = os.path.join(directory, "model.joblib")
        _core._save_regression(ours, encoder, forest, metadata)
        with open(pickled, "wb") as out:
            pickle.dump(sklearn_forest, out, protocol=pickle.HIGHEST_PROTOCOL)
        joblib.dump(sklearn_forest, joblibbed)

        def load_pickle():
            with open(pickled, "rb") as source:
                return pickle.load(source)

        rows = [
            ("velmoraine", os.path.getsize(ours), best_load_seconds(lambda: _core._load_model(ours))),
            ("pickle", os.path.getsize(pickled), best_load_seconds(load_pickle)),
            ("joblib", os.path.getsize(joblibbed), best_load_seconds(lambda: joblib.load(joblibbed))),
        ]
        loaded = _core._load_model(ours)[2]
        assert np.array_equal(loaded.predict(x[:1000]), forest.predict(x[:1000]))

    print(f"velmoraine: {N_TREES} trees, {np.mean(nodes):.0f} nodes per tree on average "
          f"({sum(nodes)} in all)")
    print(f"scikit-learn: {N_TREES} trees, {np.mean(sklearn_nodes):.0f} nodes per tree on "
          f"average ({sum(sklearn_nodes)} in all)")
    ours_size, ours_load = rows[0][1], rows[0][2]
    print(f"{'format':12} {'file MiB':>9} {'load ms':>9} {'size / ours':>12} {'load / ours':>12}")
    for name, size, seconds in rows:
        print(f"{name:12} {size / 2**20:9.2f} {seconds * 1e3:9.1f} {size / ours_size:12.2f} "
              f"{seconds / ours_load:12.2f}")


if __name__ == "__main__":
    main()
