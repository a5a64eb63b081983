"""A grid search over the regressor with scikit-learn's GridSearchCV, its candidates fitted in
joblib's loky worker processes (n_jobs=-1) or one after another (n_jobs=1).

Each loky worker is given its share of the cores (the cores divided by the workers), which
the engine takes as the default limit of its calls. "all cores per worker" shows what that
default spares: there every worker is told to use all the cores (inner_max_num_threads set to
the core count), as every worker did before, so that the workers' thread pools crowd each
other out.

    cd benchmarks && ../.venv/bin/python grid_search.py [--rows 20000] [--repeats 1]
"""

import argparse
import os
import time

import numpy as np


def problem(rows, features=10, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.random((rows, features))
    y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3]
         + 5 * x[:, 4] + rng.normal(0, 1, rows))
    return x, y


GRID = {"min_node_size": [4, 16], "max_features": [0.5, 0.9], "n_trees": [32, 64]}


def cpu_seconds():
    """CPU seconds (user and system) used so far by this process and by its live children,
    the loky workers among them: what threads waiting for work burn shows here even when the
    machine is busy with other work."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0.0
    me = str(os.getpid())
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if entry == me or fields[1] == me:
            total += (int(fields[11]) + int(fields[12])) / ticks
    return total


def search_seconds(x, y, n_jobs, inner_threads):
    import joblib
    from sklearn.model_selection import GridSearchCV

    from velmoraine import ForestRegressor

    search = GridSearchCV(ForestRegressor(random_state=0), GRID, cv=3, n_jobs=n_jobs)
    with joblib.parallel_config(backend="loky", inner_max_num_threads=inner_threads):
        cpu = cpu_seconds()
        start = time.perf_counter()
        search.fit(x, y)
        seconds = time.perf_counter() - start
    return seconds, cpu_seconds() - cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--repeats", type=int, default=1)
    args = parser.parse_args()
    x, y = problem(args.rows)
    cores = len(os.sched_getaffinity(0))
    candidates = np.prod([len(values) for values in GRID.values()])
    print(f"{args.rows} rows x {x.shape[1]} features, {candidates} candidates x 3 folds, "
          f"{cores} cores, load {os.getloadavg()[0]:.1f}")
    runs = [("n_jobs=1", 1, None), ("n_jobs=-1, share per worker", -1, None),
            ("n_jobs=-1, all cores per worker", -1, cores)]
    times = {}
    for label, n_jobs, inner in runs:
        # A small search first starts the workers (the same ones, for the same settings) and
        # loads the packages in them.
        search_seconds(x[:2000], y[:2000], n_jobs, inner)
        best = min(search_seconds(x, y, n_jobs, inner) for _ in range(args.repeats))
        times[label] = best
        print(f"{label:34} {best[0]:7.2f} s wall, {best[1]:7.1f} s CPU", flush=True)
    serial = times["n_jobs=1"]
    for label, _, _ in runs[1:]:
        wall, cpu = times[label]
        print(f"{label:34} wall x{serial[0] / wall:.2f}, CPU x{serial[1] / cpu:.2f} "
              "against n_jobs=1 (x > 1: less than n_jobs=1)")
    print(f"load afterwards {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
