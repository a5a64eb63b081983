"""The engine's fit alone (`_core.Forest.fit` on the encoder's codes) on one core and on all of
them, for one or more builds taking turns, with the efficiency of the all-core fit.

The data are the scaling benchmark's (Friedman #1, 10^6 x 20 float32 by default), coded once
per process by `ForestRegressor`'s encoder; then the same codes are fitted `--runs` times
(50 trees of 40,000 rows drawn with replacement). Each build's measurement is a fresh process
pinned with taskset: one core is processor `--one-core` (default 13), all cores the first
`--cores` processors. Per build it prints the least and the median wall time of the runs and,
on one core, the processor time per tree; `--round` adds fits of as many trees as cores (one
tree per worker, one round) on one core and on all: the processor time per tree of the two
is the same trees' cost alone and while the others grow at once (memory traffic).
`busy` is processor time over wall time and cores: the share of the workers' time spent on
work, the rest being idle workers in the last round of trees. `--max-depth D` grows only the
levels above depth D, to see where in a tree the time goes. The digest line hashes the forest's tree
shapes, importances and predictions, so builds that should grow the same forest show it.

    cd benchmarks && python engine_fit.py [--python A/bin/python B/bin/python] [--runs 5]
"""

import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

from scaling import FEATURES, SAMPLE, TREES, friedman


def encoded(rows):
    """The codes and settings that ForestRegressor hands the engine for the scaling data."""
    import velmoraine

    x, y = friedman(rows, 1)
    model = velmoraine.ForestRegressor(n_trees=1, bootstrap_max=SAMPLE, replacement=True,
                                       random_state=0)
    captured = {}

    def capture(codes, targets, settings, n_trees, seed, progress):
        captured.update(codes=codes, targets=targets, seed=seed,
                        settings=dict(settings, split_prior_rows=model.split_prior_rows))
        return grow(codes, targets, settings, n_trees, seed, progress)

    grow = model._fit_forest
    model._fit_forest = capture
    model.fit(x, y)
    return captured, x


def digest(forest, x):
    hashed = hashlib.sha256(json.dumps(forest.tree_structures).encode())
    hashed.update(np.asarray(forest.feature_importances).tobytes())
    hashed.update(np.asarray(forest.predict(np.ascontiguousarray(x[:20000]))).tobytes())
    return hashed.hexdigest()[:16]


def worker(rows, runs, trees, max_depth):
    from velmoraine import _core

    captured, x = encoded(rows)
    walls, cpus = [], []
    forest = None
    for _ in range(runs):
        cpu = time.process_time()
        wall = time.perf_counter()
        forest = _core.Forest.fit(captured["codes"], captured["targets"], n_trees=trees,
                                  seed=captured["seed"],
                                  max_depth=None if max_depth < 0 else max_depth,
                                  **captured["settings"])
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    print(json.dumps({"walls": walls, "cpus": cpus, "digest": digest(forest, x)}))


def measure(python, cpus, rows, runs, trees, max_depth):
    command = ["taskset", "-c", cpus, python, os.path.abspath(__file__), "--worker",
               str(rows), str(runs), str(trees), str(max_depth)]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=1, help="turns of every build")
    parser.add_argument("--cores", type=int, default=min(15, len(os.sched_getaffinity(0))))
    parser.add_argument("--one-core", type=int, default=13)
    parser.add_argument("--python", nargs="+", default=[sys.executable])
    parser.add_argument("--round", action="store_true",
                        help="also fit one tree per core at once")
    parser.add_argument("--max-depth", type=int, default=-1,
                        help="grow only the levels above this depth (-1: whole trees)")
    parser.add_argument("--worker", nargs=4, type=int)
    args = parser.parse_args()
    if args.worker:
        worker(*args.worker)
        return
    all_cores = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:args.cores])
    print(f"{args.rows} rows x {FEATURES} columns, {TREES} trees of {SAMPLE} rows, "
          f"{args.runs} runs per process; one core: processor {args.one_core}, all cores: "
          f"{args.cores}"
          + (f", trees cut at depth {args.max_depth}" if args.max_depth >= 0 else ""),
          flush=True)
    cases = [("one core", str(args.one_core), TREES), (f"{args.cores} cores", all_cores, TREES)]
    if args.round:
        cases += [(f"{args.cores} trees, one core", str(args.one_core), args.cores),
                  (f"{args.cores} trees, {args.cores} cores", all_cores, args.cores)]
    least, cpu = {}, {}
    for turn in range(args.rounds):
        for name, cpus, trees in cases:
            for python in args.python:
                result = measure(python, cpus, args.rows, args.runs, trees, args.max_depth)
                walls = result["walls"]
                fastest = walls.index(min(walls))
                # Processor time over wall time and cores: the workers' share spent on work.
                busy = result["cpus"][fastest] / walls[fastest] / len(cpus.split(","))
                least[python, name] = min(least.get((python, name), walls[0]), min(walls))
                cpu_per_tree = min(result["cpus"]) / trees
                cpu[python, name] = min(cpu.get((python, name), cpu_per_tree), cpu_per_tree)
                print(f"turn {turn + 1} {name:22} {python:40} least={min(walls):6.3f}s "
                      f"median={statistics.median(walls):6.3f}s "
                      f"cpu/tree={cpu_per_tree * 1e3:6.1f}ms busy={busy:4.2f} "
                      f"digest={result['digest']} "
                      f"load={os.getloadavg()[0]:.1f}", flush=True)
    for python in args.python:
        one = least[python, "one core"]
        many = least[python, f"{args.cores} cores"]
        line = (f"{python}: least one core {one:.3f}s, {args.cores} cores {many:.3f}s, "
                f"speed-up x{one / many:.2f}, efficiency {one / many / args.cores:.2f}")
        if args.round:
            alone = cpu[python, f"{args.cores} trees, one core"]
            together = cpu[python, f"{args.cores} trees, {args.cores} cores"]
            line += (f"; processor time per tree alone {alone * 1e3:.1f} ms, {args.cores} at "
                     f"once {together * 1e3:.1f} ms (x{together / alone:.2f})")
        print(line, flush=True)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
