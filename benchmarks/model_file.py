"""Model files: velmoraine's own format against pickle and joblib of scikit-learn forests.

One run fits a velmoraine regression forest of 64 trees of about 20,000 nodes each (with its
encoder) and a scikit-learn RandomForestRegressor of 64 trees limited to the same mean leaf
count, so that both hold about the same number of nodes. It then compares the file sizes
and the load times (best of five, files in the page cache) of velmoraine's model file
(_save_regression / _load_model), pickle (highest protocol) and joblib (no compression).
Ratios above 1 favour velmoraine.

    python benchmarks/model_file.py

Second part, the memory and time of the functions that take a live model. In a fresh process
each, a model file is loaded (a small model of 16 trees and a large one of 1,024, some hundreds
of MB), the process's peak resident size is reset (/proc/self/clear_refs), and one function
runs on the live encoder and forest: _save_regression, _predict_regression_file of a 10-row
CSV, or _compile_regression (with --compile; it runs the C++ build). It reports the extra peak
(the peak resident size after the call less the resident size before it; native memory, which
tracemalloc would not see) and the call's time. --compare PYTHON runs the same children with
another installation's interpreter too (an older build, say), side by side.

    python benchmarks/model_file.py memory [--compile] [--compare /path/to/python]
"""

import json
import os
import pickle
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa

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


def fit_velmoraine(batch, y, n_trees=N_TREES):
    markers = [(0, "")] * batch.num_columns
    encoder, codes, _ = _core.Encoder.fit(batch, markers, 1, False, [], [])
    forest = _core.Forest.fit(
        x=codes, y=y, cutoff_values=encoder.cutoff_values,
        cutoff_offsets=encoder.cutoff_offsets, feature_group_ids=encoder.feature_group_ids,
        n_trees=n_trees, min_node_size=8, bootstrap_fraction=None, bootstrap_max=None,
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
    import joblib
    from sklearn.ensemble import RandomForestRegressor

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


SMALL_DOUBLINGS = 0  # 16 trees
LARGE_DOUBLINGS = 6  # 1,024 trees
MEMORY_TREES = 16


def write_models(directory):
    """The small and the large model files: 16 trees, then doubled by combining with itself."""
    batch, _, y = make_batch()
    encoder, trees, metadata = fit_velmoraine(batch, y, MEMORY_TREES)
    paths = {}
    for doublings in range(LARGE_DOUBLINGS + 1):
        if doublings in (SMALL_DOUBLINGS, LARGE_DOUBLINGS):
            path = os.path.join(directory, f"model-{doublings}.vlm")
            _core._save_regression(path, encoder, trees, metadata)
            paths[doublings] = path
        trees = trees.combined(trees)
    return paths


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def measure(operation, model_path, directory):
    """In this (fresh) process: load the model, then the extra peak and time of one call."""
    import ctypes

    _, encoder, forest, _, metadata, _ = _core._load_model(model_path)
    metadata = tuple(metadata)
    source = os.path.join(directory, "rows.csv")
    target = os.path.join(directory, f"out-{os.getpid()}")
    ctypes.CDLL("libc.so.6").malloc_trim(0)  # the load's freed memory goes back to the system
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # the peak resident size starts again from the current one
    before = status_kib("VmRSS")
    start = time.perf_counter()
    if operation == "save":
        _core._save_regression(target + ".vlm", encoder, forest, metadata)
    elif operation == "predict_file":
        _core._predict_regression_file(encoder, forest, metadata, source, target + ".csv")
    else:
        _core._compile_regression(encoder, forest, metadata, target + ".bin")
    seconds = time.perf_counter() - start
    peak = status_kib("VmHWM")
    print(json.dumps({"extra_mib": (peak - before) / 1024, "seconds": seconds,
                      "model_mib": os.path.getsize(model_path) / 2**20}))


def run_child(python, operation, model_path, directory):
    done = subprocess.run([python, __file__, "_measure", operation, model_path, directory],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def memory(arguments):
    operations = ["save", "predict_file"] + (["compile"] if "--compile" in arguments else [])
    pythons = [("this", sys.executable)]
    if "--compare" in arguments:
        pythons.insert(0, ("other", arguments[arguments.index("--compare") + 1]))
    with tempfile.TemporaryDirectory() as directory:
        paths = write_models(directory)
        with open(os.path.join(directory, "rows.csv"), "w") as rows:
            rows.write(",".join(f"x{i}" for i in range(N_FEATURES)) + "\n")
            for r in range(10):
                rows.write(",".join(f"{(r * 7 + i) % 10 / 10}" for i in range(N_FEATURES)) + "\n")
        print(f"{os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f} at the start")
        print(f"{'call':13} {'model MiB':>9} " + " ".join(
            f"{name + ' extra MiB':>16} {name + ' s':>9}" for name, _ in pythons))
        for operation in operations:
            for doublings in (SMALL_DOUBLINGS, LARGE_DOUBLINGS):
                cells = []
                model_mib = 0.0
                for _, python in pythons:
                    result = run_child(python, operation, paths[doublings], directory)
                    model_mib = result["model_mib"]
                    cells.append(f"{result['extra_mib']:16.1f} {result['seconds']:9.3f}")
                print(f"{operation:13} {model_mib:9.1f} " + " ".join(cells))


if __name__ == "__main__":
    if sys.argv[1:2] == ["_measure"]:
        measure(*sys.argv[2:5])
    elif sys.argv[1:2] == ["memory"]:
        memory(sys.argv[2:])
    else:
        main()
