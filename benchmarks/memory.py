"""Native memory of prediction and of wide fits, for one or two builds in one run.

Each figure is the peak resident set that one call adds, in a fresh process whose peak is reset
(/proc/self/clear_refs) just before the call: native memory, which tracemalloc does not see.

- predict: a saved regression model of TREES trees of about 400,000 nodes (200,000 rows of 20
  columns, min_node_size 2, every row in every tree), loaded, then its first prediction of
  ROWS rows with n_jobs 1, 4 and all cores;
- wide fit: ForestRegressor with its defaults on 1,000 rows of COLUMNS float32 columns;
- dummies: 10^6 rows of one text column of 200,000 categories, max_dummy_cardinality=10**6,
  under an address-space limit of 8 GiB: what the fit raises, and after how long.

    python benchmarks/memory.py [--compare OTHER_PYTHON] [--trees 28] [--rows 100000]
                                [--columns 5000 20000]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import textwrap

PEAK = textwrap.dedent("""
    import json, sys, time
    import numpy as np
    import velmoraine

    def status(field):
        with open("/proc/self/status") as lines:
            return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(field))

    def added_peak(call):
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        before = status("VmRSS:")
        start = time.perf_counter()
        call()
        return {"mib": (status("VmHWM:") - before) / 2**20,
                "seconds": time.perf_counter() - start}
""")

MAKE_MODEL = """
rows, trees, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = np.random.default_rng(0)
x = rng.normal(size=(rows, 20)).astype(np.float32)
y = x[:, 0] + np.sin(x[:, 1]) + rng.normal(size=rows)
velmoraine.ForestRegressor(n_trees=trees, min_node_size=2, bootstrap_max=None,
                           random_state=0).fit(x, y).save(path)
print(json.dumps(None))
"""

PREDICT = """
model = velmoraine.ForestRegressor.load(sys.argv[1])
model.n_jobs = int(sys.argv[3])
x = np.random.default_rng(1).normal(size=(int(sys.argv[2]), 20)).astype(np.float32)
print(json.dumps(added_peak(lambda: model.predict(x))))
"""

WIDE_FIT = """
columns = int(sys.argv[1])
x = np.random.default_rng(0).random((1000, columns), dtype=np.float32)
y = x[:, 0] * 2 + np.random.default_rng(1).random(1000)
model = velmoraine.ForestRegressor(random_state=0)
print(json.dumps(added_peak(lambda: model.fit(x, y))))
"""

DUMMIES = """
import resource
import pyarrow as pa
resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
rng = np.random.default_rng(0)
categories = rng.integers(0, 200_000, 1_000_000)
table = pa.table({"c": pa.array(np.char.add("k", categories.astype(str)))})
start = time.perf_counter()
try:
    velmoraine.ForestRegressor(max_dummy_cardinality=10**6, n_trees=4).fit(
        table, categories % 7)
    raised = "nothing"
except Exception as error:
    raised = type(error).__name__
print(json.dumps({"raised": raised, "seconds": time.perf_counter() - start}))
"""


def run(python, body, *args):
    done = subprocess.run([python, "-c", PEAK + body, *map(str, args)], capture_output=True,
                          text=True, timeout=3600)
    if done.returncode != 0:
        return {"failed": done.stderr.strip().splitlines()[-1:]}
    return json.loads(done.stdout.splitlines()[-1])


def cell(result):
    if "failed" in result:
        return f"{'failed':>22}"
    if "raised" in result:
        return f"{result['raised']:>14} {result['seconds']:6.1f} s"
    return f"{result['mib']:10.1f} MiB {result['seconds']:7.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--compare", help="another build's python, measured first")
    parser.add_argument("--trees", type=int, default=28)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--columns", type=int, nargs="*", default=[5_000, 20_000])
    args = parser.parse_args()
    pythons = ([("before", args.compare)] if args.compare else []) + [("after", sys.executable)]
    print(f"{os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f} at the start")
    print(f"{'call':34} " + " ".join(f"{name:>22}" for name, _ in pythons))
    with tempfile.TemporaryDirectory() as directory:
        model = os.path.join(directory, "model.vlm")
        run(sys.executable, MAKE_MODEL, 200_000, args.trees, model)
        for jobs in (1, 4, os.cpu_count()):
            cells = [cell(run(python, PREDICT, model, args.rows, jobs)) for _, python in pythons]
            print(f"{f'predict {args.rows} rows, n_jobs {jobs}':34} " + " ".join(cells))
    for columns in args.columns:
        cells = [cell(run(python, WIDE_FIT, columns)) for _, python in pythons]
        print(f"{f'fit 1000 x {columns}':34} " + " ".join(cells))
    cells = [cell(run(python, DUMMIES)) for _, python in pythons]
    print(f"{'fit 200,000 dummies on 10^6 rows':34} " + " ".join(cells))
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
