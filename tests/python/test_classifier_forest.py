import inspect
import threading

import numpy as np
import pytest

from velmoraine._core import ClassifierForest, Forest
from numeric_codes import encode_numeric
from forest_data import batch_config


def blobs(n_rows, seed=0, n_classes=3):
    """Three well separated classes in five features, two of them noise."""
    rng = np.random.default_rng(seed)
    y = rng.integers(0, n_classes, n_rows).astype(np.uint32)
    centres = np.array([[0, 0, 0], [3, 0, 3], [0, 3, 3]], np.float32)[:n_classes]
    x = np.hstack([centres[y] + rng.normal(0, 1, (n_rows, 3)),
                   rng.normal(0, 1, (n_rows, 2))]).astype(np.float32)
    return x, y


def fit_args(x, y, n_classes=3, **changes):
    codes, cutoff_values, cutoff_offsets, group_ids = encode_numeric(x)
    args = dict(x=codes, y=y, n_classes=n_classes, cutoff_values=cutoff_values,
                cutoff_offsets=cutoff_offsets, feature_group_ids=group_ids, n_trees=20,
                min_node_size=8, bootstrap_fraction=None, bootstrap_max=None, sample_rows=None,
                replacement=False, max_node_samples=320, class_weight_power=0.75,
                cutoff_divisor=10.0, seed=1, oob=False, random_splitter=False,
                max_features_kind=2, max_features_value=0.6, tracking_indices=None)
    args.update(changes)
    return args


@pytest.fixture(scope="module")
def data():
    x, y = blobs(4000, seed=1)
    x_test, y_test = blobs(2000, seed=2)
    return x, y, x_test, y_test


@pytest.fixture(scope="module")
def forest(data):
    x, y, _, _ = data
    return ClassifierForest.fit(**fit_args(x, y, n_trees=30))


def test_fits_and_predicts_classes_and_probabilities(data, forest):
    _, _, x_test, y_test = data
    labels = forest.predict(x_test)
    assert labels.dtype == np.uint32 and labels.shape == (len(x_test),)
    assert np.mean(labels == y_test) > 0.9
    proba = forest.predict_proba(x_test)
    assert proba.dtype == np.float32 and proba.shape == (len(x_test), 3)
    np.testing.assert_allclose(proba.sum(axis=1), 1, rtol=1e-5)
    assert np.array_equal(np.argmax(proba, axis=1), labels)
    assert forest.n_trees == 30
    assert forest.feature_importances.shape == (5,)
    assert forest.feature_importances[:3].min() > forest.feature_importances[3:].max()
    assert 1 <= forest.prediction_trees_per_batch <= 30
    empty = np.empty((0, 5), np.float32)
    assert forest.predict(empty).shape == (0,) and forest.predict_proba(empty).shape == (0, 3)


def test_class_has_no_constructor_and_methods_have_signatures():
    with pytest.raises(TypeError):
        ClassifierForest()
    assert list(inspect.signature(ClassifierForest.fit).parameters)[:3] == ["x", "y", "n_classes"]
    assert len(inspect.signature(ClassifierForest.fit).parameters) == 26
    assert list(inspect.signature(ClassifierForest.fit_batch).parameters)[-4:] == [
        "configs", "oob_rows", "progress", "exact_features"]
    assert list(inspect.signature(ClassifierForest.predict_proba).parameters) == ["self", "x"]


def test_labels_of_any_stride_give_the_same_forest(data):
    x, y, x_test, _ = data
    strided = np.repeat(y, 2)[::2]
    assert not strided.flags.c_contiguous
    first = ClassifierForest.fit(**fit_args(x, y, n_trees=5))
    second = ClassifierForest.fit(**fit_args(x, strided, n_trees=5))
    assert np.array_equal(first.predict_proba(x_test), second.predict_proba(x_test))


def test_out_of_bag_results(data):
    x, y, _, _ = data
    forest = ClassifierForest.fit(**fit_args(x, y, oob=True))
    decision = forest.oob_decision_function
    indices = forest.oob_indices
    assert decision.shape == (len(indices), 3) and decision.dtype == np.float32
    assert forest.oob_counts.dtype == np.uint32 and indices.dtype == np.uint64
    seen = forest.oob_counts > 0
    assert np.mean(np.argmax(decision[seen], axis=1) == y[indices[seen].astype(np.int64)]) > 0.9
    plain = ClassifierForest.fit(**fit_args(x, y))
    assert plain.oob_decision_function is None and plain.oob_counts is None
    assert plain.oob_indices is None


def test_single_leaf_trees_when_classes_are_pure():
    x, _ = blobs(50)
    y = np.zeros(50, np.uint32)
    y[0] = 1
    forest = ClassifierForest.fit(**fit_args(x, y, n_classes=2, sample_rows=10, n_trees=10,
                                             seed=3))
    assert all(s[0] >= 1 for s in forest.tree_structures)


def test_predict_releases_the_interpreter_lock(data, forest):
    x_test = np.tile(data[2], (100, 1))
    done = threading.Event()
    worker = threading.Thread(target=lambda: (forest.predict_proba(x_test), done.set()))
    ticks = 0
    worker.start()
    while not done.is_set():
        ticks += 1
    worker.join()
    assert ticks > 1000


def test_combined(data, forest):
    x, y, x_test, _ = data
    other = ClassifierForest.fit(**fit_args(x, y, n_trees=10, seed=7))
    merged = forest.combined(other)
    assert merged.n_trees == 40
    np.testing.assert_allclose(
        merged.predict_proba(x_test),
        (30 * forest.predict_proba(x_test) + 10 * other.predict_proba(x_test)) / 40,
        rtol=1e-5, atol=1e-5)
    two = ClassifierForest.fit(**fit_args(x, np.minimum(y, 1), n_classes=2, n_trees=3))
    with pytest.raises(ValueError) as raised:
        forest.combined(two)
    assert raised.value.args == ("forests have incompatible class, feature, or OOB dimensions",)
    codes, cutoff_values, cutoff_offsets, ids = encode_numeric(x)
    regression = Forest.fit(codes, y.astype(np.float32), cutoff_values, cutoff_offsets, ids, 2,
                            8, None, None, None, False, 320, 3.0, 10.0, 1, False, False, 1, 0.0,
                            None)
    with pytest.raises(TypeError):
        forest.combined(regression)


def tiny(**changes):
    x = np.arange(12, dtype=np.float32).reshape(6, 2)
    args = fit_args(x, np.array([0, 1, 2, 0, 1, 2], np.uint32))
    args.update(changes)
    return args


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"max_features_kind": 0, "x": np.zeros((0, 2), np.uint32)}, "unknown max_features kind"),
        ({"x": np.zeros((0, 2), np.uint32)}, "training data must contain at least one row"),
        ({"y": np.zeros(5, np.uint32)}, "X has 6 rows but y has 5 values"),
        ({"n_trees": 0}, "n_trees must be greater than zero"),
        ({"class_weight_power": 2.0}, "class_weight_power must be between zero and one"),
        ({"tracking_indices": np.array([1], np.uint64)}, "tracking rows require oob=true"),
        ({"tracking_indices": np.array([], np.uint64), "oob": True},
         "tracking rows are empty or out of range"),
    ],
)
def test_fit_failures(changes, message):
    with pytest.raises(ValueError) as raised:
        ClassifierForest.fit(**tiny(**changes))
    assert raised.value.args == (message,)


@pytest.mark.parametrize(
    "changes",
    [{"y": np.zeros(6, np.int64)}, {"y": np.zeros(6, np.float32)}, {"n_classes": -1},
     {"x": np.zeros((6, 2), np.float32)}, {"oob": 0},
     {"cutoff_values": np.zeros(20, np.float32)[::2]}],
)
def test_fit_conversion_failures(changes):
    with pytest.raises((TypeError, OverflowError)):
        ClassifierForest.fit(**tiny(**changes))


@pytest.mark.parametrize(
    "n_classes, labels, tracking, message",
    [
        (1, [0, 0, 0, 0, 0, 0], None, "classification requires at least two classes"),
        (3, [0, 1, 3, 0, 1, 2], None, "targets contain a class outside 0..n_classes"),
        (1, [0, 0, 0, 0, 0, 0], [0],
         "classification targets must use at least two classes in 0..n_classes"),
        (3, [0, 1, 3, 0, 1, 2], [0],
         "classification targets must use at least two classes in 0..n_classes"),
    ],
)
def test_label_failures(n_classes, labels, tracking, message):
    changes = dict(n_classes=n_classes, y=np.array(labels, np.uint32))
    if tracking is not None:
        changes.update(oob=True, tracking_indices=np.array(tracking, np.uint64))
    with pytest.raises(ValueError) as raised:
        ClassifierForest.fit(**tiny(**changes))
    assert raised.value.args == (message,)
    args = tiny(**changes)
    with pytest.raises(ValueError) as raised:
        ClassifierForest.fit_batch(args["x"], args["y"], n_classes, args["cutoff_values"],
                                   args["cutoff_offsets"], args["feature_group_ids"],
                                   [batch_config()], None)
    assert raised.value.args == (
        "classification targets must use at least two classes in 0..n_classes",)


def test_fit_batch(data):
    x, y, x_test, _ = data
    args = fit_args(x, y)
    forests = ClassifierForest.fit_batch(
        args["x"], args["y"], 3, args["cutoff_values"], args["cutoff_offsets"],
        args["feature_group_ids"],
        [batch_config(seed=4, class_weight_power=0.75), batch_config(seed=4, class_weight_power=0.75),
         batch_config(n_trees=3, seed=None)], None)
    assert [f.n_trees for f in forests] == [10, 10, 3]
    assert np.array_equal(forests[0].predict_proba(x_test), forests[1].predict_proba(x_test))
    missing = batch_config()
    del missing["split_prior_rows"]
    with pytest.raises(KeyError):
        ClassifierForest.fit_batch(args["x"], args["y"], 3, args["cutoff_values"],
                                   args["cutoff_offsets"], args["feature_group_ids"], [missing],
                                   None)
    with pytest.raises(ValueError) as raised:
        ClassifierForest.fit_batch(args["x"], args["y"], 3, args["cutoff_values"],
                                   args["cutoff_offsets"], args["feature_group_ids"], [], None)
    assert raised.value.args == ("batch must contain at least one configuration",)
