"""Per-tree queries of both forests: apply (the reached leaf), the classifier's predict_trees
and explain, checked against what the trees' structures and the other queries imply."""

import inspect

import numpy as np
import pytest

from velmoraine._core import ClassifierForest, Forest
from forest_data import fit_args, friedman
from test_classifier_forest import blobs
from test_classifier_forest import fit_args as class_fit_args


@pytest.fixture(scope="module")
def regression():
    x, y = friedman(2000, seed=3)
    x_test, _ = friedman(700, seed=4)
    return Forest.fit(**fit_args(x, y, n_trees=12)), x_test


@pytest.fixture(scope="module")
def classifier():
    x, y = blobs(3000, seed=3)
    # Feature 4 is constant in training, so no tree ever splits on it.
    x[:, 4] = 0.5
    x_test, _ = blobs(700, seed=4)
    return ClassifierForest.fit(**class_fit_args(x, y, n_trees=12)), x_test


def leaf_groups_agree(leaves, values):
    """True when, per tree, rows reaching one leaf get one value (per-tree outputs are a
    function of the reached leaf)."""
    for t in range(leaves.shape[1]):
        for leaf in np.unique(leaves[:, t]):
            group = values[leaves[:, t] == leaf, t]
            if not (group == group[0]).all():
                return False
    return True


@pytest.mark.parametrize("kind", ["regression", "classifier"])
def test_apply_reaches_one_leaf_per_tree(kind, request):
    forest, x_test = request.getfixturevalue(kind)
    leaves = forest.apply(x_test)
    assert leaves.dtype == np.uint32 and leaves.shape == (len(x_test), 12)
    for t, (nodes, n_leaves, _) in enumerate(forest.tree_structures):
        # The root is a split, so a leaf is never node 0; a tree has n_leaves leaves.
        assert 0 < leaves[:, t].min() and leaves[:, t].max() < nodes
        assert len(np.unique(leaves[:, t])) <= n_leaves
    per_tree = forest.predict_trees(x_test)
    assert leaf_groups_agree(leaves, per_tree if per_tree.ndim == 2 else per_tree[:, :, 0])
    assert np.array_equal(forest.apply(x_test[5:6]), leaves[5:6])
    assert np.array_equal(forest.apply(np.asfortranarray(x_test)), leaves)
    assert forest.apply(np.empty((0, 5), np.float32)).shape == (0, 12)


def test_apply_on_a_stump():
    # One feature with two values: every tree is the stump [split, left leaf, right leaf].
    x = np.repeat(np.array([[0.0], [1.0]], np.float32), 50, axis=0)
    forest = Forest.fit(**fit_args(x, x[:, 0].copy(), n_trees=3, max_features_value=1.0))
    assert forest.tree_structures == [(3, 2, 1)] * 3
    rows = np.array([[1.0], [0.0]], np.float32)
    leaves = forest.apply(rows)
    # Whatever the kind of split, the two values reach the two leaves, whose values are theirs.
    assert sorted(leaves[:, 0].tolist()) == [1, 2] and (leaves == leaves[:, :1]).all()
    assert forest.predict_trees(rows).tolist() == [[1.0] * 3, [0.0] * 3]


def test_classifier_predict_trees_are_the_distributions_averaged(classifier):
    forest, x_test = classifier
    per_tree = forest.predict_trees(x_test)
    assert per_tree.dtype == np.float32 and per_tree.shape == (len(x_test), 12, 3)
    np.testing.assert_allclose(per_tree.sum(axis=2), 1, rtol=1e-5)
    # Summed in forest order and divided like predict_proba, bit for bit.
    total = np.zeros((len(x_test), 3), np.float32)
    for t in range(12):
        total += per_tree[:, t, :]
    assert np.array_equal(total / np.float32(12), forest.predict_proba(x_test))
    assert forest.predict_trees(np.empty((0, 5), np.float32)).shape == (0, 12, 3)


def test_classifier_explain_adds_up_to_the_probabilities(classifier):
    forest, x_test = classifier
    proba, bias, contributions = forest.explain(x_test)
    assert np.array_equal(proba, forest.predict_proba(x_test))
    assert bias.dtype == np.float32 and bias.shape == (3,)
    np.testing.assert_allclose(bias.sum(), 1, rtol=1e-5)
    assert contributions.dtype == np.float32 and contributions.shape == (len(x_test), 5, 3)
    np.testing.assert_allclose(bias + contributions.sum(axis=1), proba, atol=1e-5)
    # Every path's differences over the classes sum to 0, and an unused feature gets nothing.
    np.testing.assert_allclose(contributions.sum(axis=2), 0, atol=1e-5)
    assert not contributions[:, 4, :].any()
    empty = forest.explain(np.empty((0, 5), np.float32))
    assert empty[0].shape == (0, 3) and empty[2].shape == (0, 5, 3)
    assert np.array_equal(empty[1], bias)


@pytest.mark.parametrize(
    "kind, method",
    [("regression", "apply"), ("classifier", "apply"), ("classifier", "predict_trees"),
     ("classifier", "explain")])
def test_arguments_are_checked(kind, method, request):
    forest, _ = request.getfixturevalue(kind)
    query = getattr(forest, method)
    assert list(inspect.signature(query).parameters) == ["x"]
    with pytest.raises(ValueError, match="^expected 5 features, got 4$"):
        query(np.zeros((2, 4), np.float32))
    bad = np.zeros((2, 5), np.float32)
    bad[1, 3] = np.nan
    with pytest.raises(ValueError, match="^features must all be finite$"):
        query(bad)
    with pytest.raises(TypeError):
        query(np.zeros((2, 5), np.float64))
