import inspect
import math
import threading

import numpy as np
import pytest

from velmoraine._core import Forest
from forest_data import batch_config, fit_args, friedman, r2


@pytest.fixture(scope="module")
def data():
    x, y = friedman(3000, seed=1)
    x_test, y_test = friedman(2000, seed=2)
    return x, y, x_test, y_test


@pytest.fixture(scope="module")
def forest(data):
    x, y, _, _ = data
    return Forest.fit(**fit_args(x, y, n_trees=30))


def test_fits_and_predicts_held_out_data(data, forest):
    _, _, x_test, y_test = data
    prediction = forest.predict(x_test)
    assert prediction.dtype == np.float32 and prediction.shape == (len(x_test),)
    assert r2(y_test, prediction) > 0.8
    assert forest.n_trees == 30 and forest.n_features == 5
    importances = forest.feature_importances
    assert importances.dtype == np.float32 and math.isclose(importances.sum(), 1, rel_tol=1e-5)
    assert forest.oob_prediction is None


def test_class_cannot_be_instantiated_and_methods_have_signatures():
    with pytest.raises(TypeError):
        Forest()
    assert list(inspect.signature(Forest.fit).parameters)[:3] == ["x", "y", "cutoff_values"]
    assert len(inspect.signature(Forest.fit).parameters) == 25
    assert list(inspect.signature(Forest.fit_batch).parameters)[-4:] == [
        "configs", "oob_rows", "progress", "exact_features"]
    assert list(inspect.signature(Forest.predict).parameters) == ["self", "x"]
    assert list(inspect.signature(Forest.combined).parameters) == ["self", "other"]


def test_seeded_fits_are_identical_and_any_code_layout_is_accepted(data):
    x, y, x_test, _ = data
    args = fit_args(x, y, n_trees=8, seed=5)
    first = Forest.fit(**args)
    args["x"] = np.asfortranarray(args["x"])
    second = Forest.fit(**args)
    assert np.array_equal(first.predict_trees(x_test), second.predict_trees(x_test))
    strided = x_test[:, ::-1][:, ::-1]
    assert np.array_equal(first.predict(strided), first.predict(np.ascontiguousarray(x_test)))


def test_queries_agree(data, forest):
    _, _, x_test, _ = data
    prediction = forest.predict(x_test)
    per_tree = forest.predict_trees(x_test)
    assert per_tree.shape == (len(x_test), 30) and per_tree.dtype == np.float32
    np.testing.assert_allclose(per_tree.mean(axis=1), prediction, rtol=1e-5, atol=1e-4)
    explained, bias, contributions = forest.explain(x_test)
    assert isinstance(bias, float) and contributions.shape == (len(x_test), 5)
    np.testing.assert_allclose(explained, prediction, rtol=1e-5, atol=1e-4)
    np.testing.assert_allclose(bias + contributions.sum(axis=1), prediction, rtol=1e-4, atol=1e-3)
    empty = np.empty((0, 5), dtype=np.float32)
    assert forest.predict(empty).shape == (0,)
    assert forest.predict_trees(empty).shape == (0, 30)
    assert forest.explain(empty)[2].shape == (0, 5)


def test_structure_properties(forest):
    structures = forest.tree_structures
    assert len(structures) == 30
    for nodes, leaves, depth in structures:
        assert nodes == 2 * leaves - 1 and depth >= 1
    counts = forest.split_counts_by_depth
    assert len(counts) == 5
    depth = max(s[2] for s in structures) + 1
    assert all(len(per_depth) == depth and per_depth[-1] == (0, 0) for per_depth in counts)
    assert sum(c[0] for per_depth in counts for c in per_depth) == sum(
        s[1] - 1 for s in structures)


def test_out_of_bag_predictions(data):
    x, y, _, _ = data
    forest = Forest.fit(**fit_args(x, y, oob=True, n_trees=30))
    oob = forest.oob_prediction
    assert oob.shape == (len(x),) and oob.dtype == np.float32
    assert r2(y[~np.isnan(oob)], oob[~np.isnan(oob)]) > 0.7
    tracked = Forest.fit(**fit_args(x, y, oob=True, tracking_indices=np.array([5, 0, 5], np.uint64)))
    assert tracked.oob_prediction.shape == (3,)


def test_predictions_release_the_interpreter_lock(data, forest):
    x_test = np.tile(data[2], (100, 1))
    done = threading.Event()
    worker = threading.Thread(target=lambda: (forest.predict_trees(x_test), done.set()))
    ticks = 0
    worker.start()
    while not done.is_set():
        ticks += 1
    worker.join()
    assert ticks > 1000


def test_combined(data, forest):
    x, y, x_test, _ = data
    other = Forest.fit(**fit_args(x, y, n_trees=10, seed=9))
    merged = forest.combined(other)
    assert merged.n_trees == 40
    np.testing.assert_allclose(
        merged.predict(x_test), (30 * forest.predict(x_test) + 10 * other.predict(x_test)) / 40,
        rtol=1e-5, atol=1e-4)
    with_oob = Forest.fit(**fit_args(x, y, n_trees=5, oob=True))
    with pytest.raises(ValueError, match="^forests have incompatible feature or OOB dimensions$"):
        forest.combined(with_oob)
    with pytest.raises(TypeError):
        forest.combined("forest")


def tiny():
    x = np.arange(12, dtype=np.float32).reshape(6, 2)
    return fit_args(x, np.arange(6, dtype=np.float32))


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"max_features_kind": 0, "y": np.ones(2, np.float32)}, "unknown max_features kind"),
        ({"max_features_kind": 3}, "unknown max_features kind"),
        ({"x": np.zeros((0, 2), np.uint32)}, "training data must contain at least one row"),
        ({"y": np.ones(5, np.float32)}, "X has 6 rows but y has 5 values"),
        ({"cutoff_offsets": np.array([0, 3, 3], np.uint64)}, "invalid native cutoff offsets"),
        ({"x": np.full((6, 2), 9, np.uint32)},
         "encoded feature 0 contains a value outside its cutoff mapping"),
        ({"y": np.array([0, 1, np.inf, 3, 4, 5], np.float32)}, "targets must all be finite"),
        ({"n_trees": 0, "min_node_size": 1}, "n_trees must be greater than zero"),
        ({"split_prior_rows": -1.0}, "split_prior_rows must be finite and non-negative"),
        ({"feature_group_ids": np.zeros(3, np.uint64)}, "expected 2 feature group ids, got 3"),
        ({"tracking_indices": np.array([1], np.uint64)}, "tracking rows require oob=true"),
        ({"tracking_indices": np.array([], np.uint64), "oob": True},
         "tracking rows are empty or out of range"),
        ({"tracking_indices": np.array([6], np.uint64), "oob": True},
         "tracking rows are empty or out of range"),
    ],
)
def test_fit_failures(changes, message):
    args = tiny()
    args.update(changes)
    with pytest.raises(ValueError) as raised:
        Forest.fit(**args)
    assert raised.value.args == (message,)


@pytest.mark.parametrize(
    "changes, match",
    [
        ({"x": np.zeros((6, 2), np.float32)}, "uint32"),
        ({"y": np.arange(6, dtype=np.float64)}, "float32"),
        ({"y": list(range(6))}, "ndarray"),
        ({"x": np.zeros(6, np.uint32)}, "dimension"),
        ({"y": np.arange(12, dtype=np.float32)[::2]},
         "The given array is not contiguous or is misaligned."),
        ({"oob": 1}, "bool"),
        ({"seed": 1.0}, "integer"),
    ],
)
def test_fit_conversion_failures(changes, match):
    args = tiny()
    args.update(changes)
    with pytest.raises(TypeError, match=match):
        Forest.fit(**args)


def test_kind_is_checked_before_contiguity():
    args = tiny()
    args.update(max_features_kind=0, y=np.arange(12, dtype=np.float32)[::2])
    with pytest.raises(ValueError, match="unknown max_features kind"):
        Forest.fit(**args)


def test_prediction_failures(forest):
    with pytest.raises(ValueError, match="^expected 5 features, got 4$"):
        forest.predict(np.full((2, 4), np.nan, np.float32))
    bad = np.zeros((2, 5), np.float32)
    bad[1, 3] = np.inf
    for query in (forest.predict, forest.predict_trees, forest.explain):
        with pytest.raises(ValueError, match="^features must all be finite$"):
            query(bad)
    with pytest.raises(TypeError):
        forest.predict(np.zeros((2, 5), np.float64))


def batch_args(configs, oob_rows=None):
    args = tiny()
    return dict(x=args["x"], y=args["y"], cutoff_values=args["cutoff_values"],
                cutoff_offsets=args["cutoff_offsets"],
                feature_group_ids=args["feature_group_ids"], configs=configs, oob_rows=oob_rows)


def test_fit_batch_returns_one_forest_per_config(data):
    x, y, x_test, _ = data
    single = fit_args(x, y)
    configs = [batch_config(seed=4), batch_config(seed=4), batch_config(seed=None, n_trees=3)]
    forests = Forest.fit_batch(single["x"], single["y"], single["cutoff_values"],
                               single["cutoff_offsets"], single["feature_group_ids"],
                               configs, None)
    assert [f.n_trees for f in forests] == [10, 10, 3]
    assert np.array_equal(forests[0].predict_trees(x_test), forests[1].predict_trees(x_test))
    same = Forest.fit(**fit_args(x, y, n_trees=10, seed=4))
    assert np.array_equal(same.predict_trees(x_test), forests[0].predict_trees(x_test))


def test_fit_batch_configuration_errors():
    with pytest.raises(TypeError) as raised:
        Forest.fit_batch(**batch_args("configs"))
    assert raised.value.args == ("Can't extract `str` to `Vec`",)
    with pytest.raises(TypeError, match="Sequence"):
        Forest.fit_batch(**batch_args(5))
    missing = batch_config()
    del missing["split_prior_rows"]
    with pytest.raises(KeyError, match="split_prior_rows"):
        Forest.fit_batch(**batch_args([missing]))
    for key, value in [("n_trees", None), ("n_trees", 10.0), ("min_node_size", -1),
                       ("max_features_kind", 256), ("oob", 1), ("split_prior_rows", "3")]:
        with pytest.raises(TypeError) as raised:
            Forest.fit_batch(**batch_args([batch_config(**{key: value})]))
        assert raised.value.args == (f"failed to extract field PyBatchConfig.{key}",)
        assert raised.value.__cause__ is not None
    for kind in (0, 3):
        bad_data = batch_args([batch_config(max_features_kind=kind)])
        bad_data["y"] = np.ones(2, np.float32)
        with pytest.raises(ValueError) as raised:
            Forest.fit_batch(**bad_data)
        assert raised.value.args == ("unknown max_features kind",)


@pytest.mark.parametrize(
    "configs, oob_rows, message",
    [
        ([], 0, "batch must contain at least one configuration"),
        ([batch_config(), batch_config(n_trees=0), batch_config(min_node_size=0)], None,
         "n_trees must be greater than zero"),
        ([batch_config(class_weight_power=2.0)], None,
         "class_weight_power must be between zero and one"),
        ([batch_config()], 0, "OOB evaluation rows must be greater than zero"),
    ],
)
def test_fit_batch_validation(configs, oob_rows, message):
    with pytest.raises(ValueError) as raised:
        Forest.fit_batch(**batch_args(configs, oob_rows))
    assert raised.value.args == (message,)


def test_fit_batch_oob_rows_bound_the_evaluation_rows(data):
    x, y, _, _ = data
    single = fit_args(x, y)
    first, second = Forest.fit_batch(
        single["x"], single["y"], single["cutoff_values"], single["cutoff_offsets"],
        single["feature_group_ids"], [batch_config(oob=True), batch_config(oob=True, n_trees=4)],
        100)
    assert first.oob_prediction.shape == (100,)
    assert first.combined(second).n_trees == 14
