"""Leaves against their rows, and targets with an offset: velmoraine beside scikit-learn.

Two checks that a forest's output is what its training rows say:

- the share of one tree's leaves (every row in bag once) whose value is not the mean target of
  the training rows that `apply` routes to it, for numeric columns binned at `max_levels`
  4, 32 and 4096 (20,000 rows of one standard normal column, y = sin(3x) plus noise);
- held-out R2 of the default forest on y + c for offsets c of 0, 10^3, 10^6 and 10^9 (3,000
  training rows of five features), beside scikit-learn's RandomForestRegressor of 100 trees,
  and the R2 of the held-out targets rounded to 32 bits (what a 32-bit output can reach).

    python benchmarks/leaf_means.py
"""

import os

import numpy as np

import velmoraine


def inconsistent_leaves(levels, rows=20_000, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 1))
    y = np.sin(3 * x[:, 0]) + rng.normal(0, 0.1, rows)
    model = velmoraine.ForestRegressor(n_trees=1, replacement=False, bootstrap_fraction=1.0,
                                       bootstrap_max=None, max_levels=levels,
                                       random_state=0).fit(x, y)
    leaves = model.apply(x)[:, 0]
    values = model.predict(x).astype(np.float64)
    found = np.unique(leaves)
    wrong = sum(abs(values[leaves == leaf][0] - y[leaves == leaf].mean()) > 1e-5
                for leaf in found)
    return wrong, len(found)


def r2(predicted, truth):
    return 1 - ((predicted - truth) ** 2).sum() / ((truth - truth.mean()) ** 2).sum()


def offset_scores(offset, seed=0):
    from sklearn.ensemble import RandomForestRegressor
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(4_000, 5))
    y = 2 * x[:, 0] + np.sin(2 * x[:, 1]) + x[:, 2] ** 2 + rng.normal(0, 0.3, 4_000) + offset
    train, test = slice(0, 3_000), slice(3_000, None)
    ours = velmoraine.ForestRegressor(random_state=0).fit(x[train], y[train])
    theirs = RandomForestRegressor(n_estimators=100, random_state=0, n_jobs=-1)
    theirs.fit(x[train], y[train])
    return (r2(ours.predict(x[test]).astype(np.float64), y[test]),
            r2(theirs.predict(x[test]), y[test]),
            r2(y[test].astype(np.float32).astype(np.float64), y[test]))


def main():
    print(f"cores: {os.cpu_count()}")
    for levels in (4, 32, 4096):
        wrong, leaves = inconsistent_leaves(levels)
        print(f"max_levels={levels:<5} leaves off their rows' mean: {wrong} of {leaves}")
    for offset in (0.0, 1e3, 1e6, 1e9):
        ours, theirs, limit = offset_scores(offset)
        print(f"offset {offset:<8g} R2 velmoraine {ours:.4f}  sklearn {theirs:.4f}  "
              f"32-bit targets {limit:.4f}")


if __name__ == "__main__":
    main()
