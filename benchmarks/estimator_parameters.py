"""What the estimators' scikit-learn-style parameters cost, all figures of one run side by
side on one machine (the core count and the load are printed with them):

- n_jobs 1, 2, 4 and all cores: fit, predict and predict_proba times of both estimators on
  a numeric table of ROWS rows (default 10^5 and 10^6), with the speed-up over one thread;
- sample_weight: the fit with random weights against the fit without;
- class_weight="balanced" on an imbalanced table (about 5% of a rare class, mixed among the
  common one): the mean predicted probability of the rare class on held-out rows, its recall
  at the 0.5 threshold and the ROC AUC, plain and balanced, against scikit-learn's
  RandomForestClassifier with the same weights.

    cd benchmarks && ../.venv/bin/python estimator_parameters.py [--rows 100000 1000000]
"""

import argparse
import os
import time

import numpy as np

import velmoraine

FEATURES = 10


def table(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, FEATURES))
    y = x[:, 0] + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.5, size=rows)
    return x, y


def best(call, repeats=3):
    """The fastest of `repeats` runs of call(), in seconds."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def n_jobs_figures(rows):
    x, y = table(rows)
    labels = np.where(y > 0, "up", "down")
    cores = os.cpu_count()
    print(f"\nn_jobs, {rows:,} rows x {FEATURES} columns (seconds, best of 3; speed-up over "
          "n_jobs=1)")
    for name, make, target in (("regressor", velmoraine.ForestRegressor, y),
                               ("classifier", velmoraine.ForestClassifier, labels)):
        base = None
        for n_jobs in (1, 2, 4, None):
            model = make(random_state=0, n_jobs=n_jobs)
            fit = best(lambda: model.fit(x, target), 2)
            predict = best(lambda: model.predict(x))
            figures = [fit, predict]
            if name == "classifier":
                figures.append(best(lambda: model.predict_proba(x)))
            base = base or figures
            shown = "all" if n_jobs is None else n_jobs
            cells = ", ".join(f"{label} {value:.3f} s (x{first / value:.1f})" for label, value,
                              first in zip(("fit", "predict", "proba"), figures, base))
            print(f"  {name:10} n_jobs={shown!s:3} ({cores} cores): {cells}")


def sample_weight_figures(rows):
    x, y = table(rows)
    weights = np.random.default_rng(1).exponential(size=rows)
    model = velmoraine.ForestRegressor(random_state=0)
    plain = best(lambda: model.fit(x, y), 2)
    weighted = best(lambda: model.fit(x, y, sample_weight=weights), 2)
    print(f"\nsample_weight, {rows:,} rows: fit {plain:.3f} s without, {weighted:.3f} s with "
          f"random weights (x{weighted / plain:.2f})")


def class_weight_figures(rows):
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.metrics import recall_score, roc_auc_score

    rng = np.random.default_rng(2)
    x = rng.normal(size=(2 * rows, FEATURES))
    rare = rng.random(len(x)) < 1 / (1 + np.exp(4.5 - 2 * x[:, 0] - x[:, 1]))
    labels = np.where(rare, "rare", "common")
    train, held = slice(0, rows), slice(rows, None)
    truth = labels[held] == "rare"
    print(f"\nclass_weight, {rows:,} training rows, {truth.mean():.1%} rare; on {truth.size:,} "
          "held-out rows:")
    for library, make in (
            ("velmoraine", lambda weight: velmoraine.ForestClassifier(
                random_state=0, class_weight=weight)),
            ("scikit-learn", lambda weight: RandomForestClassifier(
                n_estimators=64, min_samples_split=8, max_samples=min(rows, 40000),
                n_jobs=-1, random_state=0, class_weight=weight))):
        for weight in (None, "balanced"):
            model = make(weight)
            start = time.perf_counter()
            model.fit(x[train], labels[train])
            seconds = time.perf_counter() - start
            proba = model.predict_proba(x[held])[:, list(model.classes_).index("rare")]
            print(f"  {library:12} class_weight={weight!s:8}: fit {seconds:.2f} s, mean rare "
                  f"probability {proba.mean():.4f}, recall {recall_score(truth, proba > 0.5):.3f}"
                  f", AUC {roc_auc_score(truth, proba):.4f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[100_000, 1_000_000])
    args = parser.parse_args()
    load = os.getloadavg()
    print(f"velmoraine {velmoraine.__version__}, {os.cpu_count()} cores, load "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f} (1, 5, 15 minutes)")
    for rows in args.rows:
        n_jobs_figures(rows)
    sample_weight_figures(args.rows[-1])
    class_weight_figures(args.rows[0])
    print(f"\nload at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
