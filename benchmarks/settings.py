"""How the main settings trade fit time for held-out accuracy, on New York City's 2013
flights (the demo's table: schedule, carrier, aircraft, route and the weather at the origin,
raw, with its dates as text and its gaps).

Two tasks, one 80/20 split of the flights: the arrival delay (ForestRegressor, held-out R2)
and each flight's outcome, "cancelled", "late" or "on time" (ForestClassifier, held-out
accuracy and the area under the ROC curve of "cancelled" against the rest). Each row of the
output changes one setting from the defaults; the fit time includes learning the encoding.

    cd benchmarks && ../.venv/bin/python settings.py [--repeats N] [--only NAME]
"""

import argparse
import os
import time

import numpy as np
from sklearn.metrics import roc_auc_score

import velmoraine
from velmoraine._demo import load_flights, prepare

# (setting, values); the first row of all is the defaults.
SETTINGS = [
    ("defaults", [None]),
    ("n_trees", [16, 128]),
    ("max_features", ["sqrt", 0.3]),
    ("min_node_size", [2, 32, 128]),
    ("max_node_samples", [1000, 10000, 100000]),
    ("bootstrap_max", [10000, 160000]),
    ("class_weight_power", [0.0, 1.0]),
    ("random_splitter", [True]),
    # Several settings at once: a mapping of them.
    ("combined", [{"bootstrap_max": 160000, "max_node_samples": 1000},
                  {"bootstrap_max": 160000, "max_node_samples": 1000, "n_trees": 128}]),
]


def timed_fit(estimator, x, y, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        estimator.fit(x, y)
        best = min(best, time.perf_counter() - start)
    return best


def regression(params, data, repeats):
    x_train, y_train, x_test, y_test = data
    model = velmoraine.ForestRegressor(random_state=0, **params)
    seconds = timed_fit(model, x_train, y_train, repeats)
    return f"{model.n_trees_:4d} trees  fit {seconds:6.2f} s  R2 {model.score(x_test, y_test):.4f}"


def classification(params, data, repeats):
    x_train, y_train, x_test, y_test = data
    model = velmoraine.ForestClassifier(random_state=0, **params)
    seconds = timed_fit(model, x_train, y_train, repeats)
    proba = model.predict_proba(x_test)[:, list(model.classes_).index("cancelled")]
    auc = roc_auc_score(y_test == "cancelled", proba)
    return (f"{model.n_trees_:4d} trees  fit {seconds:6.2f} s  accuracy "
            f"{model.score(x_test, y_test):.4f}  cancelled AUC {auc:.4f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=1, help="fits per setting (best time)")
    parser.add_argument("--only", help="one setting name")
    args = parser.parse_args()

    frame, delay, outcome, _ = prepare(*load_flights())
    held_out = np.random.default_rng(2013).random(len(frame)) < 0.2
    arrived = ~np.isnan(delay)
    train, test = ~held_out & arrived, held_out & arrived
    tasks = [
        ("delay", regression, (frame[train], delay[train], frame[test], delay[test])),
        ("outcome", classification,
         (frame[~held_out], outcome[~held_out], frame[held_out], outcome[held_out])),
    ]
    print(f"velmoraine {velmoraine.__version__}, {os.cpu_count()} logical processors; "
          f"{int(train.sum()):,} and {int((~held_out).sum()):,} training rows")
    for name, values in SETTINGS:
        if args.only and name not in (args.only, "defaults"):
            continue
        for value in values:
            if isinstance(value, dict):
                params = value
                label = ", ".join(f"{key}={item}" for key, item in value.items())
            else:
                params = {} if value is None else {name: value}
                label = "defaults" if value is None else f"{name}={value}"
            for task, run, data in tasks:
                if name == "class_weight_power" and task == "delay":
                    continue
                print(f"{label:30} {task:8} {run(params, data, args.repeats)}", flush=True)


if __name__ == "__main__":
    main()
