"""Encoder.fit and Encoder.transform against the closest scikit-learn preprocessing, side by
side, and the transform's direct path against a plain pyarrow + NumPy conversion.

The table: 10**6 rows of 10 float64 columns, 4 string columns of about 1000 categories each
(the last one dictionary-encoded) and 2 float64 columns with 5% nulls. scikit-learn's side is
a ColumnTransformer of an OrdinalEncoder for the strings and a median SimpleImputer with
missing indicators for the numbers, fed from pandas, timed by its fit_transform (it returns
the encoded matrix, as Encoder.fit does).

Transform: the same mixed table through a fitted Encoder (the general path) and through the
fitted scikit-learn pipeline's transform; and a table of 10**6 rows of 20 float64 columns
through Encoder.transform with empty text markers (the direct path) against converting it to
a row-major float32 NumPy matrix with pyarrow and NumPy (one column assignment per column).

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


DIRECT_COLUMNS = 20


def make_float_table(rows, seed=1):
    import numpy as np
    import pyarrow as pa

    rng = np.random.default_rng(seed)
    return pa.table({f"f{i}": rng.normal(size=rows) for i in range(DIRECT_COLUMNS)})


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def sklearn_pipeline(frame):
    from sklearn.compose import ColumnTransformer
    from sklearn.impute import SimpleImputer
    from sklearn.preprocessing import OrdinalEncoder

    strings = [c for c in frame.columns if c.startswith("s")]
    numbers = [c for c in frame.columns if not c.startswith("s")]
    return ColumnTransformer([
        ("strings", OrdinalEncoder(), strings),
        ("numbers", SimpleImputer(strategy="median", add_indicator=True), numbers),
    ])


def velmoraine_runner(side, rows):
    """The table's size in bytes and the call to time, for one of velmoraine's sides."""
    from velmoraine import _core

    max_dummy = _core._defaults(False)["max_dummy_cardinality"]
    if side == "velmoraine-direct":
        table = make_float_table(rows)
        kind = 5  # the empty text marker: no marker at all, the direct path's condition
    else:
        table = make_table(rows)
        kind = 0
    batch = table.combine_chunks().to_batches()[0]
    markers = [(kind, "")] * batch.num_columns
    if side == "velmoraine":
        return table.nbytes, lambda: _core.Encoder.fit(batch, markers, max_dummy, False, [], [])[1]
    encoder, _ = _core.Encoder.fit(batch, markers, max_dummy, True, [], [])
    return table.nbytes, lambda: encoder.transform(batch, markers)


def other_runner(side, rows):
    """The table's size in bytes and the call to time, for the other sides."""
    import numpy as np

    if side == "numpy":
        table = make_float_table(rows)
        batch = table.combine_chunks().to_batches()[0]

        def convert():
            out = np.empty((batch.num_rows, batch.num_columns), np.float32)
            for k, column in enumerate(batch.columns):
                out[:, k] = column.to_numpy()
            return out
        return table.nbytes, convert
    table = make_table(rows)
    frame = table.to_pandas()
    pipeline = sklearn_pipeline(frame)
    if side == "scikit-learn":
        return table.nbytes, lambda: pipeline.fit_transform(frame)
    pipeline.fit(frame)
    return table.nbytes, lambda: pipeline.transform(frame)


def measure(side, rows):
    """Runs one call in this process; returns seconds, extra peak bytes and sizes."""
    import numpy as np

    runner = velmoraine_runner if side.startswith("velmoraine") else other_runner
    input_bytes, run = runner(side, rows)
    before = resident_bytes()
    start = time.perf_counter()
    output = run()
    seconds = time.perf_counter() - start
    extra = max(0, peak_bytes() - before)
    return {"seconds": seconds, "extra_peak_bytes": extra, "input_bytes": input_bytes,
            "output_bytes": int(np.asarray(output).nbytes), "output_shape": list(output.shape)}


def in_fresh_process(side, rows):
    output = subprocess.run([sys.executable, __file__, "--child", side, "--rows", str(rows)],
                            check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def best_of(side, rows, repeats):
    runs = [in_fresh_process(side, rows) for _ in range(repeats)]
    return {
        "seconds": min(r["seconds"] for r in runs),
        "extra_peak_bytes": min(r["extra_peak_bytes"] for r in runs),
        **{k: runs[0][k] for k in ("input_bytes", "output_bytes", "output_shape")},
    }


def print_sides(results):
    mib = 1 << 20
    for side, r in results.items():
        print(f"{side:>22}: {r['seconds']:7.3f} s, extra peak {r['extra_peak_bytes'] / mib:8.1f} MiB,"
              f" output {r['output_shape']} ({r['output_bytes'] / mib:.1f} MiB)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--child")
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args.child, args.rows)))
        return
    sides = ("velmoraine", "scikit-learn", "velmoraine-transform", "scikit-learn-transform",
             "velmoraine-direct", "numpy")
    results = {side: best_of(side, args.rows, args.repeats) for side in sides}
    mib = 1 << 20
    print(f"rows: {args.rows}, workers: {os.cpu_count()}, best of {args.repeats} fresh processes")
    print("fit:")
    print_sides({k: results[k] for k in ("velmoraine", "scikit-learn")})
    ours, theirs = results["velmoraine"], results["scikit-learn"]
    print(f"  time ratio (scikit-learn / velmoraine): {theirs['seconds'] / ours['seconds']:.1f}x")
    print(f"  extra peak memory ratio (velmoraine / scikit-learn): "
          f"{ours['extra_peak_bytes'] / max(theirs['extra_peak_bytes'], 1):.2f}")
    budget = ours["input_bytes"] + ours["output_bytes"]
    print(f"  velmoraine extra peak / (input table {ours['input_bytes'] / mib:.1f} MiB + codes "
          f"{ours['output_bytes'] / mib:.1f} MiB): {ours['extra_peak_bytes'] / budget:.2f}")
    print("transform, general path (mixed table):")
    print_sides({k: results[k] for k in ("velmoraine-transform", "scikit-learn-transform")})
    ratio = results["scikit-learn-transform"]["seconds"] / results["velmoraine-transform"]["seconds"]
    print(f"  time ratio (scikit-learn / velmoraine): {ratio:.1f}x (target: at least 3x)")
    print(f"transform, direct path ({DIRECT_COLUMNS} float64 columns):")
    print_sides({k: results[k] for k in ("velmoraine-direct", "numpy")})
    ratio = results["velmoraine-direct"]["seconds"] / results["numpy"]["seconds"]
    print(f"  time ratio (velmoraine / pyarrow + NumPy): {ratio:.2f} (target: at most 1.5)")


if __name__ == "__main__":
    main()
