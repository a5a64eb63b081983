"""Encoder.fit against the closest scikit-learn preprocessing, side by side.

The table: 10**6 rows of 10 float64 columns, 4 string columns of about 1000 categories each
(the last one dictionary-encoded) and 2 float64 columns with 5% nulls. scikit-learn's side is
a ColumnTransformer of an OrdinalEncoder for the strings and a median SimpleImputer with
missing indicators for the numbers, fed from pandas, timed by its fit_transform (it returns
the encoded matrix, as Encoder.fit does).

Every measurement runs in a fresh interpreter. Time is the best of --repeats runs; memory is
the high-water mark of the resident set (resource.getrusage) during the call minus the
resident set just before it, so the table itself is not counted.

    python benchmarks/encoder.py [--rows N] [--repeats R]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time

FLOAT_COLUMNS = 10
STRING_COLUMNS = 4
NULL_COLUMNS = 2
CATEGORIES = 1000


def make_table(rows, seed=0):
    import numpy as np
    import pyarrow as pa

    rng = np.random.default_rng(seed)
    columns = {}
    for i in range(FLOAT_COLUMNS):
        columns[f"f{i}"] = pa.array(rng.normal(size=rows))
    names = np.array([f"category_{k:04d}" for k in range(CATEGORIES)], dtype=object)
    for i in range(STRING_COLUMNS):
        strings = pa.array(names[rng.integers(0, CATEGORIES, rows)], pa.string())
        columns[f"s{i}"] = strings.dictionary_encode() if i == STRING_COLUMNS - 1 else strings
    for i in range(NULL_COLUMNS):
        values = rng.normal(size=rows)
        columns[f"m{i}"] = pa.array(values, mask=rng.random(rows) < 0.05)
    return pa.table(columns)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def measure(side, rows):
    """Runs one fit in this process; returns seconds, extra peak bytes and sizes."""
    import numpy as np

    table = make_table(rows)
    if side == "velmoraine":
        from velmoraine import _core

        batch = table.combine_chunks().to_batches()[0]
        markers = [(0, "")] * batch.num_columns
        max_dummy = _core._defaults(False)["max_dummy_cardinality"]

        def run():
            return _core.Encoder.fit(batch, markers, max_dummy, False, [], [])[1]
    else:
        from sklearn.compose import ColumnTransformer
        from sklearn.impute import SimpleImputer
        from sklearn.preprocessing import OrdinalEncoder

        frame = table.to_pandas()
        strings = [c for c in frame.columns if c.startswith("s")]
        numbers = [c for c in frame.columns if not c.startswith("s")]
        pipeline = ColumnTransformer([
            ("strings", OrdinalEncoder(), strings),
            ("numbers", SimpleImputer(strategy="median", add_indicator=True), numbers),
        ])

        def run():
            return pipeline.fit_transform(frame)
    input_bytes = table.nbytes
    before = resident_bytes()
    start = time.perf_counter()
    codes = run()
    seconds = time.perf_counter() - start
    extra = max(0, peak_bytes() - before)
    return {"seconds": seconds, "extra_peak_bytes": extra, "input_bytes": input_bytes,
            "output_bytes": int(np.asarray(codes).nbytes), "output_shape": list(codes.shape)}


def in_fresh_process(side, rows):
    output = subprocess.run([sys.executable, __file__, "--child", side, "--rows", str(rows)],
                            check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--child")
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args.child, args.rows)))
        return
    results = {}
    for side in ("velmoraine", "scikit-learn"):
        runs = [in_fresh_process(side, args.rows) for _ in range(args.repeats)]
        results[side] = {
            "seconds": min(r["seconds"] for r in runs),
            "extra_peak_bytes": min(r["extra_peak_bytes"] for r in runs),
            **{k: runs[0][k] for k in ("input_bytes", "output_bytes", "output_shape")},
        }
    ours, theirs = results["velmoraine"], results["scikit-learn"]
    mib = 1 << 20
    print(f"rows: {args.rows}, workers: {os.cpu_count()}, best of {args.repeats} fresh processes")
    for side, r in results.items():
        print(f"{side:>13}: {r['seconds']:7.3f} s, extra peak {r['extra_peak_bytes'] / mib:8.1f} MiB,"
              f" output {r['output_shape']} ({r['output_bytes'] / mib:.1f} MiB)")
    budget = ours["input_bytes"] + ours["output_bytes"]
    print(f"time ratio (scikit-learn / velmoraine): {theirs['seconds'] / ours['seconds']:.1f}x")
    print(f"extra peak memory ratio (velmoraine / scikit-learn): "
          f"{ours['extra_peak_bytes'] / max(theirs['extra_peak_bytes'], 1):.2f}")
    print(f"velmoraine extra peak / (input table {ours['input_bytes'] / mib:.1f} MiB + codes "
          f"{ours['output_bytes'] / mib:.1f} MiB): {ours['extra_peak_bytes'] / budget:.2f}")


if __name__ == "__main__":
    main()
