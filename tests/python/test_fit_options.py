"""The optional fit settings of both forest classes: max_depth, sample_weight and first_tree."""

import inspect

import numpy as np
import pytest

from velmoraine import _core
from velmoraine._core import ClassifierForest, Encoder, Forest
from forest_data import batch_config, fit_args
from test_model_file import METADATA, training_batch

CLASSES = [(5, "a"), (5, "b"), (5, "c")]


@pytest.fixture(scope="module")
def encoded():
    encoder, codes, _ = Encoder.fit(training_batch(400), METADATA[0], 3, False, METADATA[1], [])
    rng = np.random.default_rng(4)
    y = (codes[:, 0] * 2.0 + rng.normal(0, 0.5, len(codes))).astype(np.float32)
    labels = ((codes[:, 0] + codes[:, 4]) % 3).astype(np.uint32)
    return encoder, codes, y, labels


def arguments(kind, encoded, **changes):
    encoder, codes, y, labels = encoded
    args = fit_args(np.zeros((1, 1), np.float32), y, n_trees=6, min_node_size=2)
    args.update(x=codes, cutoff_values=encoder.cutoff_values,
                cutoff_offsets=encoder.cutoff_offsets, feature_group_ids=encoder.feature_group_ids)
    if kind is ClassifierForest:
        del args["split_prior_rows"]
        args.update(y=labels, n_classes=3, class_weight_power=0.5)
    args.update(changes)
    return args


def model_bytes(forest, encoder, path):
    if isinstance(forest, ClassifierForest):
        _core._save_classification(str(path), encoder, forest, METADATA, CLASSES)
    else:
        _core._save_regression(str(path), encoder, forest, METADATA)
    return path.read_bytes()


KINDS = pytest.mark.parametrize("kind", [Forest, ClassifierForest])


@KINDS
def test_settings_follow_progress_and_their_defaults_change_nothing(kind, encoded, tmp_path):
    parameters = list(inspect.signature(kind.fit).parameters.values())
    assert [(p.name, p.default) for p in parameters[-5:]] == [
        ("progress", None), ("max_depth", None), ("sample_weight", None), ("first_tree", 0),
        ("exact_features", None)]
    plain = kind.fit(**arguments(kind, encoded))
    exact = np.ones(len(encoded[0].feature_group_ids), np.bool_)
    explicit = kind.fit(**arguments(kind, encoded), max_depth=None, sample_weight=None,
                        first_tree=0, exact_features=exact)
    deep = kind.fit(**arguments(kind, encoded, max_depth=10**6))
    encoder = encoded[0]
    expected = model_bytes(plain, encoder, tmp_path / "plain")
    assert model_bytes(explicit, encoder, tmp_path / "explicit") == expected
    assert model_bytes(deep, encoder, tmp_path / "deep") == expected


@KINDS
@pytest.mark.parametrize("depth", [1, 2, 4])
def test_max_depth_bounds_every_tree(kind, encoded, depth):
    forest = kind.fit(**arguments(kind, encoded, max_depth=depth))
    depths = [structure[2] for structure in forest.tree_structures]
    assert max(depths) == depth
    if depth == 1:
        assert forest.tree_structures == [(3, 2, 1)] * 6


@KINDS
@pytest.mark.parametrize("changes, error, message", [
    ({"max_depth": 0}, ValueError, "max_depth must be greater than zero"),
    ({"max_depth": -1}, OverflowError, None),
    ({"first_tree": -1}, OverflowError, None),
    ({"first_tree": 2**64 - 3}, ValueError, "first_tree plus n_trees must fit in 64 bits"),
    ({"sample_weight": np.ones(399)}, ValueError, "sample_weight must have one weight per row"),
    ({"sample_weight": np.r_[np.ones(399), -1.0]}, ValueError,
     "sample weights must all be finite and non-negative"),
    ({"sample_weight": np.r_[np.ones(399), np.nan]}, ValueError,
     "sample weights must all be finite and non-negative"),
    ({"sample_weight": np.r_[np.inf, np.ones(399)]}, ValueError,
     "sample weights must all be finite and non-negative"),
    ({"sample_weight": np.zeros(400)}, ValueError, "sample weights must not all be zero"),
    ({"sample_weight": np.ones(400, np.float32)}, TypeError, None),
    ({"sample_weight": np.ones(800)[::2]}, TypeError,
     "The given array is not contiguous or is misaligned."),
])
def test_setting_failures(kind, encoded, changes, error, message):
    with pytest.raises(error) as raised:
        kind.fit(**arguments(kind, encoded), **changes)
    if message is not None:
        assert raised.value.args == (message,)


@KINDS
@pytest.mark.parametrize("replacement", [False, True])
def test_rows_of_zero_weight_are_never_drawn(kind, encoded, replacement):
    encoder, codes, y, labels = encoded
    weights = np.where(np.arange(len(codes)) % 3 == 0, 0.0, 2.0)
    args = arguments(kind, encoded, replacement=replacement, oob=True, n_trees=8)
    if kind is Forest:
        # Targets of the weighted rows are 0: no leaf may hold anything else.
        args["y"] = np.where(weights > 0, 0.0, 100.0).astype(np.float32)
    forest = kind.fit(**args, sample_weight=weights)
    x = np.random.default_rng(0).random((60, codes.shape[1]), dtype=np.float32) * 4
    if kind is Forest:
        assert np.all(forest.predict(x) == 0.0)
        assert not np.any(np.isnan(forest.oob_prediction[weights[:len(forest.oob_prediction)]
                                                         == 0]))
    else:
        rows = forest.oob_indices.astype(np.int64)
        assert np.all(forest.oob_counts[weights[rows] == 0] == 8)
        assert np.all(forest.oob_counts[weights[rows] > 0] < 8)


@KINDS
@pytest.mark.parametrize("changes", [
    {"oob": True},
    {"oob": True, "replacement": True, "random_splitter": True},
    {"max_depth": 3, "sample_weight": np.arange(400) % 4 * 1.0},
])
def test_consecutive_tree_ranges_combine_into_the_whole(kind, encoded, tmp_path, changes):
    def fit(n_trees, first_tree):
        return kind.fit(**arguments(kind, encoded, n_trees=n_trees, first_tree=first_tree,
                                    **changes))

    whole = fit(9, 0)
    parts = fit(3, 0).combined(fit(4, 3)).combined(fit(2, 7))
    encoder = encoded[0]
    assert model_bytes(parts, encoder, tmp_path / "parts") == model_bytes(
        whole, encoder, tmp_path / "whole")
    assert parts.tree_structures == whole.tree_structures
    x = np.random.default_rng(1).random((30, encoded[1].shape[1]), dtype=np.float32) * 4
    if kind is Forest:
        assert np.array_equal(parts.predict(x), whole.predict(x))
        if changes.get("oob"):
            np.testing.assert_allclose(parts.oob_prediction, whole.oob_prediction, rtol=1e-5)
    else:
        assert np.array_equal(parts.predict_proba(x), whole.predict_proba(x))
        if changes.get("oob"):
            assert np.array_equal(parts.oob_counts, whole.oob_counts)
            assert np.array_equal(parts.oob_indices, whole.oob_indices)


def batch_arguments(kind, encoded, configs):
    args = arguments(kind, encoded)
    names = ["x", "y", "n_classes", "cutoff_values", "cutoff_offsets", "feature_group_ids"]
    return [args[name] for name in names if name in args] + [configs, None]


@KINDS
def test_batch_configurations_take_max_depth_and_first_tree(kind, encoded, tmp_path):
    config = batch_config(n_trees=6, min_node_size=2, seed=1, class_weight_power=0.5)
    forests = kind.fit_batch(*batch_arguments(kind, encoded, [
        config, dict(config, max_depth=2), dict(config, max_depth=None, first_tree=4)]))
    encoder = encoded[0]
    settings = dict(n_trees=6, min_node_size=2, seed=1, max_node_samples=320)
    for forest, changes, name in zip(forests, [{}, {"max_depth": 2}, {"first_tree": 4}],
                                     ["plain", "shallow", "later"]):
        single = kind.fit(**arguments(kind, encoded, **settings), **changes)
        assert model_bytes(forest, encoder, tmp_path / name) == model_bytes(
            single, encoder, tmp_path / (name + "-single")), name


@pytest.mark.parametrize("changes, error, message", [
    ({"max_depth": 0}, ValueError, "max_depth must be greater than zero"),
    ({"max_depth": 1.5}, TypeError, "failed to extract field PyBatchConfig.max_depth"),
    ({"first_tree": None}, TypeError, "failed to extract field PyBatchConfig.first_tree"),
])
def test_batch_setting_failures(encoded, changes, error, message):
    with pytest.raises(error) as raised:
        Forest.fit_batch(*batch_arguments(Forest, encoded, [batch_config(**changes)]))
    assert raised.value.args == (message,)
