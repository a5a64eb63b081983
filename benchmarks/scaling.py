"""Fit and predict speed-up with the number of cores, velmoraine against scikit-learn, and
the single-core ratio to ranger (R).

Friedman #1 with unit noise over 20 uniform float32 columns (5 that matter, 15 of noise),
10^6 rows to fit and 10^6 more to predict. Every library grows 50 trees on samples of 40,000
rows drawn with replacement; every other setting is the library's default (velmoraine's
`ForestRegressor`, scikit-learn's `RandomForestRegressor(n_jobs=-1)`, ranger's `ranger`).
Each measurement runs in a fresh process pinned with taskset to the first k processors
(k = 1, 2, 4, 8, 15, or as many as there are); ranger runs on one processor with
num.threads = 1, through Rscript, and is left out when Rscript or the ranger package is
missing. velmoraine's fit starts from the NumPy matrix, so it includes the encoder; the line
under each of its fits gives the engine's share (the forest grown on the encoder's codes,
`_core.Forest.fit`) and the rest (the encoder and the NumPy conversion).

    cd benchmarks && ../.venv/bin/python scaling.py [--rows 1000000] [--cores 1 2 4 8 15]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

FEATURES = 20
TREES = 50
SAMPLE = 40000


def friedman(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.random((rows, FEATURES), dtype=np.float32)
    y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3]
         + 5 * x[:, 4] + rng.standard_normal(rows))
    return x, y


def r2(truth, predicted):
    return float(1 - np.sum((truth - predicted) ** 2) / np.sum((truth - truth.mean()) ** 2))


def worker(library, rows):
    x, y = friedman(rows, 1)
    test, truth = friedman(rows, 2)
    if library == "velmoraine":
        import velmoraine

        model = velmoraine.ForestRegressor(n_trees=TREES, bootstrap_max=SAMPLE,
                                           replacement=True, random_state=0)
        # The engine's share of the fit: the forest grown on the encoder's codes.
        grow = model._fit_forest
        engine = []

        def timed_grow(*args, **kwargs):
            begin = time.perf_counter()
            forest = grow(*args, **kwargs)
            engine.append(time.perf_counter() - begin)
            return forest

        model._fit_forest = timed_grow
    else:
        from sklearn.ensemble import RandomForestRegressor

        model = RandomForestRegressor(n_estimators=TREES, max_samples=SAMPLE, n_jobs=-1,
                                      random_state=0)
    start = time.perf_counter()
    model.fit(x, y)
    fit_s = time.perf_counter() - start
    start = time.perf_counter()
    predicted = model.predict(test)
    predict_s = time.perf_counter() - start
    result = {"fit_s": fit_s, "predict_s": predict_s, "r2": r2(truth, predicted)}
    if library == "velmoraine":
        result["engine_fit_s"] = sum(engine)
    print(json.dumps(result))


RANGER = """
args <- commandArgs(trailingOnly = TRUE)
rows <- as.integer(args[2]); features <- as.integer(args[3])
read <- function(name, n) readBin(file.path(args[1], name), "double", n)
x <- as.data.frame(matrix(read("x", rows * features), nrow = rows))
y <- read("y", rows)
test <- as.data.frame(matrix(read("test", rows * features), nrow = rows))
truth <- read("truth", rows)
suppressMessages(library(ranger))
fit <- system.time(model <- ranger(x = x, y = y, num.trees = %(trees)d,
                                   sample.fraction = %(sample)d / rows, replace = TRUE,
                                   num.threads = 1, seed = 0))[["elapsed"]]
predict <- system.time(p <- predict(model, test, num.threads = 1)$predictions)[["elapsed"]]
r2 <- 1 - sum((truth - p)^2) / sum((truth - mean(truth))^2)
cat(sprintf('{"fit_s": %%f, "predict_s": %%f, "r2": %%f}\\n', fit, predict, r2))
"""


def ranger_result(rows):
    """ranger on one processor, or None when Rscript or the package is missing."""
    if shutil.which("Rscript") is None:
        return None
    check = subprocess.run(["Rscript", "-e", "library(ranger)"], capture_output=True)
    if check.returncode != 0:
        return None
    with tempfile.TemporaryDirectory(prefix="vlm-ranger-") as directory:
        x, y = friedman(rows, 1)
        test, truth = friedman(rows, 2)
        # Column-major float64, as R's matrix() reads a vector.
        for name, values in (("x", x), ("y", y), ("test", test), ("truth", truth)):
            np.asarray(values, dtype=np.float64).ravel(order="F").tofile(
                os.path.join(directory, name))
        script = os.path.join(directory, "ranger.R")
        with open(script, "w") as out:
            out.write(RANGER % {"trees": TREES, "sample": SAMPLE})
        output = subprocess.run(["taskset", "-c", "0", "Rscript", script, directory, str(rows),
                                 str(FEATURES)], check=True, capture_output=True,
                                text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def measure(library, rows, cores):
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:cores])
    output = subprocess.run(["taskset", "-c", cpus, sys.executable, __file__, "--worker",
                             library, str(rows)], check=True, capture_output=True,
                            text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cores", type=int, nargs="+", default=[1, 2, 4, 8, 15])
    parser.add_argument("--libraries", nargs="+", choices=["velmoraine", "sklearn"],
                        default=["velmoraine", "sklearn"],
                        help="ranger always runs on one core at the end, when installed")
    parser.add_argument("--worker", nargs=2)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker[0], int(args.worker[1]))
        return
    usable = len(os.sched_getaffinity(0))
    cores = sorted({min(k, usable) for k in args.cores})
    print(f"{args.rows} rows x {FEATURES} columns, {TREES} trees of {SAMPLE} rows; "
          f"{os.cpu_count()} logical processors, {usable} usable; "
          f"load average at the start {os.getloadavg()[0]:.1f}", flush=True)
    results = {}
    for library in args.libraries:
        for k in cores:
            result = measure(library, args.rows, k)
            results[library, k] = result
            base = results[library, cores[0]]
            print(f"{library:10} cores={k:2} fit={result['fit_s']:7.2f}s "
                  f"(speed-up x{base['fit_s'] / result['fit_s']:.2f}) "
                  f"predict={result['predict_s']:6.2f}s "
                  f"(speed-up x{base['predict_s'] / result['predict_s']:.2f}) "
                  f"R2={result['r2']:.4f} load={os.getloadavg()[0]:.1f}", flush=True)
            if "engine_fit_s" in result:
                engine = result["engine_fit_s"]
                print(f"{'':10}          engine fit={engine:5.2f}s "
                      f"(speed-up x{base['engine_fit_s'] / engine:.2f}), "
                      f"encoder and the rest={result['fit_s'] - engine:5.2f}s", flush=True)
    if 1 in cores and ("velmoraine", 1) in results:
        ours = results["velmoraine", 1]
        peers = [(library, results[library, 1]) for library in args.libraries
                 if library != "velmoraine"]
        ranger = ranger_result(args.rows)
        if ranger is None:
            print("ranger: Rscript or the ranger package is missing; left out")
        else:
            print(f"{'ranger':10} cores= 1 fit={ranger['fit_s']:7.2f}s "
                  f"predict={ranger['predict_s']:6.2f}s R2={ranger['r2']:.4f}")
            peers.append(("ranger", ranger))
        for library, theirs in peers:
            print(f"one core, {library} / velmoraine: fit x{theirs['fit_s'] / ours['fit_s']:.1f}, "
                  f"predict x{theirs['predict_s'] / ours['predict_s']:.1f}", flush=True)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
