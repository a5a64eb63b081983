"""A grid search over the regressor with scikit-learn's GridSearchCV, its candidates fitted in
joblib's loky worker processes (n_jobs=-1) or one after another (n_jobs=1).

Each loky worker is given its share of the cores (the cores divided by the workers), which
the engine takes as the default limit of its calls. "all cores per worker" shows what that
default spares: there the estimator drops the default in the worker before it fits, so that
every worker's engine uses all the cores, as every worker did before, and the workers' thread
pools crowd each other out (NumPy's and the other libraries' limits stay as joblib set them).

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


def processes():
    """(pid, /proc stat fields after the name) of this process and of its live children, the
    loky workers among them."""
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
            yield entry, fields


def cpu_seconds():
    """CPU seconds (user and system) used so far by this process and its children."""
    ticks = os.sysconf("SC_CLK_TCK")
    return sum((int(f[11]) + int(f[12])) / ticks for _, f in processes())


def worker_threads():
    """Threads of the children, which the engine's pool adds to as it is asked for workers."""
    me = str(os.getpid())
    return sum(int(f[17]) for pid, f in processes() if pid != me)


def all_cores_regressor():
    """A regressor whose engine ignores a worker's share of the cores."""
    from velmoraine import ForestRegressor, _core

    class AllCoresRegressor(ForestRegressor):
        def fit(self, X, y, **kwargs):
            _core._set_default_thread_limit(0)
            return super().fit(X, y, **kwargs)

    return AllCoresRegressor(random_state=0)


def search_seconds(x, y, n_jobs, all_cores):
    import joblib
    from sklearn.model_selection import GridSearchCV

    from velmoraine import ForestRegressor

    estimator = all_cores_regressor() if all_cores else ForestRegressor(random_state=0)
    search = GridSearchCV(estimator, GRID, cv=3, n_jobs=n_jobs)
    with joblib.parallel_config(backend="loky"):
        cpu = cpu_seconds()
        start = time.perf_counter()
        search.fit(x, y)
        seconds = time.perf_counter() - start
    return seconds, cpu_seconds() - cpu, worker_threads()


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
    runs = [("n_jobs=1", 1, False), ("n_jobs=-1, share per worker", -1, False),
            ("n_jobs=-1, all cores per worker", -1, True)]
    times = {}
    for label, n_jobs, all_cores in runs:
        # A small search first starts the workers and loads the packages in them.
        search_seconds(x[:2000], y[:2000], n_jobs, all_cores)
        best = min(search_seconds(x, y, n_jobs, all_cores) for _ in range(args.repeats))
        times[label] = best
        print(f"{label:34} {best[0]:7.2f} s wall, {best[1]:7.1f} s CPU, "
              f"{best[2]} threads in the workers", flush=True)
    serial = times["n_jobs=1"]
    for label, _, _ in runs[1:]:
        wall, cpu, _ = times[label]
        print(f"{label:34} wall x{serial[0] / wall:.2f}, CPU x{serial[1] / cpu:.2f} "
              "against n_jobs=1 (x > 1: less than n_jobs=1)")
    print(f"load afterwards {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
