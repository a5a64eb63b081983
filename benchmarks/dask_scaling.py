"""Forests fitted on a Dask cluster of this machine: velmoraine.dask against the local
estimator on the same rows and against LightGBM's and XGBoost's Dask random-forest modes.

    cd benchmarks && python dask_scaling.py --rows 10000000 --workers 4 8

Friedman #1 with unit noise (5 informative features and 5 of pure noise, float32), written
as Parquet files and read back as a Dask frame; 10^5 held-out rows for R2. Matched settings:
50 trees, each on 40,000 rows (velmoraine's plan; LightGBM's and XGBoost's random-forest modes
subsample the same share), 0.9 of the features, leaves of 8 rows. Each library fits
on a fresh LocalCluster of W worker processes of one thread each (so W cores), from the same
files; the fit time includes reading them. Peak memory per worker is the largest resident
set's high-water mark over the workers during the fit, reset just before it, less its
resident set at the start. The local estimator reads the whole table into one process.
"""

import argparse
import os
import tempfile
import time

import numpy as np
import pandas as pd

FEATURES = [f"x{j}" for j in range(10)]
TREES = 50


def friedman(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.random((rows, 10), dtype=np.float32)
    y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3]
         + 5 * x[:, 4] + rng.normal(size=rows)).astype(np.float32)
    frame = pd.DataFrame(x, columns=FEATURES)
    frame["y"] = y
    return frame


def write_files(folder, rows, files):
    per_file = rows // files
    for i in range(files):
        friedman(per_file, 100 + i).to_parquet(os.path.join(folder, f"part-{i:03}.parquet"),
                                                index=False)


def r2(truth, predicted):
    truth = truth.astype(np.float64)
    return 1 - np.sum((truth - predicted) ** 2) / np.sum((truth - truth.mean()) ** 2)


def _reset_peak():
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")


def _memory(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def _resident():
    return _memory("VmRSS")


def _peak():
    return _memory("VmHWM")


def on_cluster(library, folder, workers, held_out, rows):
    import dask.dataframe as dd
    import distributed

    share = min(1.0, 40_000 / rows)
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                       processes=True, dashboard_address=":0",
                                       memory_limit=None)
    client = distributed.Client(cluster)
    try:
        frame = dd.read_parquet(folder)
        X, y = frame[FEATURES], frame["y"]
        client.run(_reset_peak)
        start_rss = client.run(_resident)
        start = time.perf_counter()
        if library == "velmoraine":
            from velmoraine.dask import DaskForestRegressor
            model = DaskForestRegressor(n_trees=TREES, random_state=0, client=client)
            model.fit(X, y)
            predict = model.to_local().predict
        elif library == "lightgbm":
            import lightgbm
            # Random-forest mode, matched: every tree on velmoraine's 40,000 rows, 0.9 of the
            # features at each tree, leaves of at least 8 rows (velmoraine's min_node_size).
            model = lightgbm.DaskLGBMRegressor(
                client=client, boosting_type="rf", n_estimators=TREES, bagging_fraction=share,
                bagging_freq=1, feature_fraction=0.9, num_leaves=4095, min_child_samples=8,
                verbose=-1)
            # One array of features and target, so that both have the same blocks (a frame's
            # column selections may be read as different partitions).
            both = frame[FEATURES + ["y"]].to_dask_array(lengths=True)
            model.fit(both[:, :-1], both[:, -1])
            predict = model.to_local().predict
        else:
            import xgboost.dask
            model = xgboost.dask.DaskXGBRFRegressor(
                n_estimators=TREES, subsample=share, colsample_bynode=0.9, max_depth=16,
                tree_method="hist", min_child_weight=8)
            model.client = client
            both = frame[FEATURES + ["y"]].to_dask_array(lengths=True)
            model.fit(both[:, :-1], both[:, -1])
            booster = model.get_booster()
            predict = lambda rows: booster.inplace_predict(rows)  # noqa: E731
        seconds = time.perf_counter() - start
        peaks = client.run(_peak)
        peak = max(peaks[w] - start_rss[w] for w in peaks)
        rows = held_out[FEATURES]
        if library != "velmoraine":
            rows = rows.to_numpy()
        score = r2(held_out["y"].to_numpy(), np.asarray(predict(rows)))
    finally:
        client.close()
        cluster.close()
    return seconds, peak, score


def local_fit(folder, cores, held_out):
    import velmoraine

    frame = pd.read_parquet(folder)
    _reset_peak()
    before = _resident()
    start = time.perf_counter()
    model = velmoraine.ForestRegressor(n_trees=TREES, random_state=0, n_jobs=cores)
    model.fit(frame[FEATURES], frame["y"])
    seconds = time.perf_counter() - start
    peak = _peak() - before
    return seconds, peak, r2(held_out["y"].to_numpy(), model.predict(held_out[FEATURES]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--files", type=int, default=16)
    parser.add_argument("--workers", type=int, nargs="+", default=[4, 8])
    parser.add_argument("--libraries", nargs="+", default=["velmoraine", "lightgbm", "xgboost"])
    arguments = parser.parse_args()
    held_out = friedman(100_000, 1)
    print(f"load before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} logical processors",
          flush=True)
    print("| library | workers | fit s | peak MB per worker | R2 |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        write_files(folder, arguments.rows, arguments.files)
        for workers in arguments.workers:
            for library in arguments.libraries:
                seconds, peak, score = on_cluster(library, folder, workers, held_out,
                                                  arguments.rows)
                print(f"| {library} | {workers} | {seconds:.1f} | {peak / 2**20:.0f} | "
                      f"{score:.4f} |", flush=True)
            seconds, peak, score = local_fit(folder, workers, held_out)
            print(f"| velmoraine local, n_jobs={workers} | - | {seconds:.1f} | "
                  f"{peak / 2**20:.0f} (one process) | {score:.4f} |", flush=True)
    print(f"load after: {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    main()
