"""File prediction: velmoraine's CSV and Arrow IPC paths against reading the same files with
pyarrow alone, and against predicting the table in memory.

One run writes 10^7 rows of 20 float32 columns (uniform on [0, 1), shortest digits) as a
CSV file (about 2 GB) and as an Arrow IPC file into a temporary directory under /tmp, fits a
regression forest on 10^5 rows of the same kind (Friedman #1 on the first five columns), saves
it (by default 10 trees with min_node_size 200, so that prediction does not hide the cost of
the file), and then measures, each in a fresh interpreter that loads the model:

- velmoraine CSV: _predict_regression_file from the CSV into a CSV, default batch_size;
- pyarrow CSV: pyarrow.csv.read_csv of the same file (all its threads), nothing else;
- pyarrow CSV warm: the same, timed on a second read in the same interpreter, once the first
  read's memory has been handed back to pyarrow's pool and the file is in the page cache;
- velmoraine Arrow: _predict_regression_file from the IPC file into an IPC file;
- pyarrow Arrow: pyarrow.ipc.open_file(...).read_all();
- in memory: Forest.predict_encoded on every record batch of the IPC table, already read.

Time is wall-clock, processor time that of the whole process during the call; peak is the
resident set's high-water mark during the call minus the resident set at its start. The files
are deleted at the end. Run it under `taskset -c N` for one core's figures.

    python benchmarks/file_prediction.py                 # 10^7 rows
    python benchmarks/file_prediction.py --rows 1000000
    python benchmarks/file_prediction.py --trees 50 --min-node-size 8   # a large model
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.ipc as ipc

from harness import measure, report, timed

N_FEATURES = 20
CHUNK_ROWS = 1_000_000
TRAIN_ROWS = 100_000
NAMES = [f"x{i}" for i in range(N_FEATURES)]
MARKERS = [(0, "")] * N_FEATURES
METADATA = (MARKERS, [], [], [])


def chunk(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.random((rows, N_FEATURES), dtype=np.float32)
    return pa.record_batch([pa.array(x[:, i]) for i in range(N_FEATURES)], names=NAMES)


def write_files(directory, rows):
    csv_path = os.path.join(directory, "data.csv")
    arrow_path = os.path.join(directory, "data.arrow")
    schema = chunk(1, 0).schema
    with pacsv.CSVWriter(csv_path, schema) as csv_out, ipc.new_file(arrow_path, schema) as ipc_out:
        for k, begin in enumerate(range(0, rows, CHUNK_ROWS)):
            batch = chunk(min(CHUNK_ROWS, rows - begin), 100 + k)
            csv_out.write_batch(batch)
            ipc_out.write_batch(batch)
    return csv_path, arrow_path


def fit_model(path, n_trees, min_node_size):
    from velmoraine import _core

    batch = chunk(TRAIN_ROWS, 1)
    x = np.column_stack([batch.column(i).to_numpy() for i in range(N_FEATURES)])
    rng = np.random.default_rng(2)
    y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3]
         + 5 * x[:, 4] + rng.normal(0, 1, TRAIN_ROWS)).astype(np.float32)
    encoder, codes = _core.Encoder.fit(batch, MARKERS, 1, False, [], [])
    forest = _core.Forest.fit(
        x=codes, y=y, cutoff_values=encoder.cutoff_values,
        cutoff_offsets=encoder.cutoff_offsets, feature_group_ids=encoder.feature_group_ids,
        n_trees=n_trees, min_node_size=min_node_size, bootstrap_fraction=None, bootstrap_max=None,
        sample_rows=None, replacement=True, max_node_samples=320, split_prior_rows=3.0,
        cutoff_divisor=10.0, seed=1, oob=False, random_splitter=False, max_features_kind=2,
        max_features_value=0.9, tracking_indices=None)
    _core._save_regression(path, encoder, forest, METADATA)
    return sum(s[0] for s in forest.tree_structures)


def worker(kind, model_path, source, target):
    from velmoraine import _core

    _, encoder, forest, _, metadata, _ = _core._load_model(model_path)
    if kind == "pyarrow-csv-warm":
        pacsv.read_csv(source)  # dropped at once: its memory goes back to the pool
    cpu_start = time.process_time()
    if kind == "velmoraine":
        _, seconds, peak = timed(_core._predict_regression_file, encoder, forest, metadata,
                                 source, target)
    elif kind == "pyarrow-csv":
        _, seconds, peak = timed(pacsv.read_csv, source)
    elif kind == "pyarrow-csv-warm":
        _, seconds, peak = timed(pacsv.read_csv, source)
    elif kind == "pyarrow-ipc":
        _, seconds, peak = timed(lambda: ipc.open_file(source).read_all())
    else:
        table = ipc.open_file(source).read_all()
        cpu_start = time.process_time()

        def predict_table():
            return [forest.predict_encoded(encoder, b, MARKERS) for b in table.to_batches()]

        _, seconds, peak = timed(predict_table)
    report({"seconds": seconds, "cpu_seconds": time.process_time() - cpu_start,
            "peak_mb": peak / 2**20})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--trees", type=int, default=10)
    parser.add_argument("--min-node-size", type=int, default=200)
    args = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="vlm-bench-", dir="/tmp")
    try:
        model_path = os.path.join(directory, "model.vlm")
        nodes = fit_model(model_path, args.trees, args.min_node_size)
        csv_path, arrow_path = write_files(directory, args.rows)
        sizes = {p: os.path.getsize(p) / 1e9 for p in (csv_path, arrow_path)}
        print(f"{args.rows} rows x {N_FEATURES} float32 columns; CSV {sizes[csv_path]:.2f} GB, "
              f"Arrow IPC {sizes[arrow_path]:.2f} GB; model {args.trees} trees, {nodes} nodes "
              f"(min_node_size {args.min_node_size})")
        runs = [
            ("velmoraine CSV", "velmoraine", csv_path, os.path.join(directory, "out.csv")),
            ("pyarrow read_csv", "pyarrow-csv", csv_path, ""),
            ("pyarrow read_csv warm", "pyarrow-csv-warm", csv_path, ""),
            ("velmoraine Arrow", "velmoraine", arrow_path, os.path.join(directory, "out.arrow")),
            ("pyarrow ipc read_all", "pyarrow-ipc", arrow_path, ""),
            ("in-memory predict", "memory", arrow_path, ""),
        ]
        results = {}
        for label, kind, source, target in runs:
            result = measure(__file__, kind, model_path, source, target)
            results[label] = result
            size = sizes[source]
            print(f"{label:22} {result['seconds']:7.2f} s  {size / result['seconds']:6.2f} GB/s  "
                  f"{args.rows / result['seconds'] / 1e6:6.1f} M rows/s  "
                  f"peak {result['peak_mb']:7.0f} MB  processor {result['cpu_seconds']:6.2f} s",
                  flush=True)
        for label in ("pyarrow read_csv", "pyarrow read_csv warm"):
            ratio = results[label]["seconds"] / results["velmoraine CSV"]["seconds"]
            print(f"CSV prediction throughput / {label} throughput: {ratio:.2f}")
        print(f"{os.cpu_count()} logical processors, {len(os.sched_getaffinity(0))} usable; "
              f"load average {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(*sys.argv[2:6])
    else:
        main()
