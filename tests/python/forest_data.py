"""Small generated regression problems for the forest tests."""

import numpy as np

from numeric_codes import encode_numeric


def friedman(n_rows, seed=0, n_noise=0):
    rng = np.random.default_rng(seed)
    x = rng.random((n_rows, 5 + n_noise), dtype=np.float32)
    y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3]
         + 5 * x[:, 4] + rng.normal(0, 1, n_rows)).astype(np.float32)
    return x, y


def fit_args(x, y, **changes):
    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    args = dict(x=codes, y=y, cutoff_values=cutoff_values, cutoff_offsets=cutoff_offsets,
                feature_group_ids=group_ids, n_trees=20, min_node_size=8,
                bootstrap_fraction=None, bootstrap_max=None, sample_rows=None, replacement=False,
                max_node_samples=320, split_prior_rows=3.0, cutoff_divisor=10.0, seed=1,
                oob=False, random_splitter=False, max_features_kind=2, max_features_value=0.9,
                tracking_indices=None)
    args.update(changes)
    return args


def batch_config(**changes):
    config = dict(n_trees=10, min_node_size=8, bootstrap_fraction=None, bootstrap_max=None,
                  sample_rows=None, replacement=False, max_node_samples=320,
                  split_prior_rows=3.0, class_weight_power=0.0, cutoff_divisor=10.0, seed=3,
                  oob=False, random_splitter=False, max_features_kind=2,
                  max_features_value=0.9)
    config.update(changes)
    return config


def r2(y, prediction):
    return 1 - float(np.sum((y - prediction) ** 2) / np.sum((y - y.mean()) ** 2))
