"""Array arguments of any memory layout: 2-D matrices are read whatever their alignment and
strides; a 1-D array that cannot be borrowed is refused with a note naming the argument."""

import numpy as np
import pytest

from velmoraine._core import ClassifierForest, Forest

from forest_data import fit_args, friedman
from test_classifier_forest import fit_args as class_fit_args


def misaligned(matrix):
    """The same values at an odd address, with the row stride a whole number of elements."""
    raw = np.zeros(matrix.nbytes + 1, np.uint8)[1:]
    copy = raw.view(matrix.dtype).reshape(matrix.shape)
    copy[...] = matrix
    assert not copy.flags.aligned
    return copy


def packed(matrix):
    """The same values as a field of packed records: odd address and a row stride of
    4 * columns + 1 bytes, which is no whole number of elements."""
    records = np.zeros(len(matrix), np.dtype([("flag", "u1"),
                                              ("v", matrix.dtype, (matrix.shape[1],))]))
    records["v"] = matrix
    view = records["v"]
    assert not view.flags.aligned and view.strides[0] % matrix.itemsize != 0
    return view


LAYOUTS = pytest.mark.parametrize("layout", [misaligned, packed, lambda m: m.T.copy().T])


@pytest.fixture(scope="module")
def problem():
    x, y = friedman(300, seed=4)
    return x, y, Forest.fit(**fit_args(x, y, n_trees=5))


@LAYOUTS
def test_queries_read_a_matrix_of_any_layout(problem, layout):
    x, _, forest = problem
    for query in (forest.predict, forest.predict_trees):
        np.testing.assert_array_equal(query(layout(x)), query(x))
    np.testing.assert_array_equal(forest.explain(layout(x))[2], forest.explain(x)[2])


@LAYOUTS
def test_fits_read_codes_of_any_layout(problem, layout):
    x, y, _ = problem
    args = fit_args(x, y, n_trees=3)
    expected = Forest.fit(**args).predict_trees(x)
    args["x"] = layout(args["x"])
    np.testing.assert_array_equal(Forest.fit(**args).predict_trees(x), expected)
    classifier = class_fit_args(x, (y > np.median(y)).astype(np.uint32), n_classes=2,
                                n_trees=3)
    expected = ClassifierForest.fit(**classifier).predict_proba(x)
    classifier["x"] = layout(classifier["x"])
    np.testing.assert_array_equal(ClassifierForest.fit(**classifier).predict_proba(x), expected)


@pytest.mark.parametrize("argument, dtype, extra", [
    ("y", np.float32, {}),
    ("cutoff_values", np.float32, {}),
    ("feature_group_ids", np.uint64, {}),
    ("tracking_indices", np.uint64, {"oob": True}),
])
def test_a_1d_layout_error_names_its_argument(problem, argument, dtype, extra):
    x, y, _ = problem
    args = fit_args(x, y, n_trees=2, **extra)
    original = args[argument] if args[argument] is not None else np.arange(3, dtype=dtype)
    strided = np.repeat(original, 2).astype(dtype)[::2]
    args[argument] = strided
    with pytest.raises(TypeError) as raised:
        Forest.fit(**args)
    assert raised.value.args == ("The given array is not contiguous or is misaligned.",)
    assert raised.value.__notes__ == [f"argument `{argument}`"]
