import inspect

import numpy as np
import pyarrow as pa
import pytest

from velmoraine import _core

Encoder, Forest, ClassifierForest = _core.Encoder, _core.Forest, _core.ClassifierForest


def markers_of(batch):
    return [(0, "")] * batch.num_columns


def mixed_batch(rows, seed):
    rng = np.random.default_rng(seed)
    return pa.record_batch({
        "x": rng.normal(size=rows),
        "m": pa.array(rng.normal(size=rows), mask=rng.random(rows) < 0.1),
        "s": pa.array(rng.choice(["a", "b", "c", "d"], rows)),
        "when": pa.array(rng.integers(0, 10**9, rows), pa.timestamp("s")),
    })


def settings(**changes):
    values = dict(n_trees=10, min_node_size=5, bootstrap_fraction=None, bootstrap_max=None,
                  sample_rows=None, replacement=False, max_node_samples=320,
                  cutoff_divisor=10.0, seed=1, oob=False, random_splitter=False,
                  max_features_kind=2, max_features_value=0.8, tracking_indices=None)
    values.update(changes)
    return values


@pytest.fixture(scope="module")
def fitted():
    batch = mixed_batch(3000, seed=0)
    encoder, codes, _ = Encoder.fit(batch, markers_of(batch), 3, True, [],
                                 [(3, "%Y-%m-%dT%H:%M:%S")])
    tables = dict(cutoff_values=encoder.cutoff_values, cutoff_offsets=encoder.cutoff_offsets,
                  feature_group_ids=encoder.feature_group_ids)
    x = np.asarray(batch.column("x"))
    regression = Forest.fit(codes, x.astype(np.float32) * 2, **tables, split_prior_rows=3.0,
                            **settings())
    labels = (np.digitize(x, [-1.0, 0.0, 1.0])).astype(np.uint32)
    classifier = ClassifierForest.fit(codes, labels, 4, **tables, class_weight_power=0.0,
                                      **settings())
    return encoder, regression, classifier


def test_signatures():
    for method in (Forest.predict_encoded, ClassifierForest.predict_encoded):
        assert str(inspect.signature(method)) == "(self, /, encoder, batch, markers)"
    assert str(inspect.signature(ClassifierForest.predict_proba_encoded)) == (
        "(self, /, encoder, batch, markers)")


@pytest.mark.parametrize("rows", [3, 5000, 400_000])
def test_equals_predict_on_the_transformed_batch(fitted, rows):
    """400000 rows of these features take several slices."""
    encoder, regression, classifier = fitted
    batch = mixed_batch(rows, seed=rows)
    x = encoder.transform(batch, markers_of(batch))
    predictions = regression.predict_encoded(encoder, batch, markers_of(batch))
    assert predictions.dtype == np.float32 and predictions.shape == (rows,)
    np.testing.assert_array_equal(predictions, regression.predict(x))
    labels = classifier.predict_encoded(encoder, batch, markers_of(batch))
    assert labels.dtype == np.uint32
    np.testing.assert_array_equal(labels, classifier.predict(x))
    proba = classifier.predict_proba_encoded(encoder, batch, markers_of(batch))
    assert proba.dtype == np.float32 and proba.shape == (rows, 4)
    np.testing.assert_array_equal(proba, classifier.predict_proba(x))


def test_failures(fitted):
    encoder, regression, classifier = fitted
    batch = mixed_batch(10, seed=1)
    for method in (regression.predict_encoded, classifier.predict_encoded,
                   classifier.predict_proba_encoded):
        with pytest.raises(ValueError, match="^X must contain at least one row$"):
            method(encoder, batch.slice(0, 0), markers_of(batch))
        reordered = batch.select(["m", "x", "s", "when"])
        with pytest.raises(ValueError, match='^prediction columns must match training columns: '
                                             'column 0 is "m", expected "x"$'):
            method(encoder, reordered, markers_of(batch))
        with pytest.raises(TypeError):
            method(regression, batch, markers_of(batch))
        with pytest.raises(TypeError):
            method(encoder, batch, "markers")


def test_row_numbers_in_messages_count_over_the_whole_batch():
    training = pa.record_batch({"x": np.arange(10.0), "s": ["a", "b"] * 5})
    encoder, codes, _ = Encoder.fit(training, markers_of(training), 1, False, [], [])
    forest = Forest.fit(codes, np.arange(10, dtype=np.float32), encoder.cutoff_values,
                        encoder.cutoff_offsets, encoder.feature_group_ids, split_prior_rows=3.0,
                        **settings(n_trees=2, min_node_size=2))
    rows = 2_000_000
    x = np.zeros(rows)
    batch = pa.record_batch({"x": pa.array(x, mask=np.arange(rows) == rows - 5),
                             "s": pa.array(["a"] * rows)})
    with pytest.raises(ValueError, match=f'at row {rows - 5}, but had none during training$'):
        forest.predict_encoded(encoder, batch, markers_of(batch))


@pytest.fixture(scope="module")
def numeric():
    """Forests over an encoder of plain numeric columns, which reads a matrix in place."""
    rng = np.random.default_rng(3)
    x = rng.normal(size=(4000, 3))
    x[:, 2] = np.round(x[:, 2])  # few levels
    batch = pa.record_batch({f"x{j}": x[:, j] for j in range(3)})
    encoder, codes, _ = Encoder.fit(batch, [(5, "")] * 3, 3, True, [], [])
    tables = dict(cutoff_values=encoder.cutoff_values, cutoff_offsets=encoder.cutoff_offsets,
                  feature_group_ids=encoder.feature_group_ids)
    regression = Forest.fit(codes, x[:, 0].astype(np.float32), **tables, split_prior_rows=3.0,
                            **settings())
    labels = np.digitize(x[:, 1], [-1.0, 0.0, 1.0]).astype(np.uint32)
    classifier = ClassifierForest.fit(codes, labels, 4, **tables, class_weight_power=0.0,
                                      **settings())
    return encoder, regression, classifier


def matrix_layouts(rows, seed):
    """The same values as float64 and float32 matrices in C order, F order and as every
    other row of a taller matrix, with NaN here and there."""
    rng = np.random.default_rng(seed)
    values = rng.normal(size=(2 * rows, 3)) * 2
    values[rng.random(values.shape) < 0.05] = np.nan
    for dtype in (np.float64, np.float32):
        taller = values.astype(dtype)
        yield taller[::2]
        yield np.ascontiguousarray(taller[::2])
        yield np.asfortranarray(taller[::2])


def columns_of(matrix):
    return pa.record_batch({f"x{j}": pa.array(matrix[:, j], from_pandas=True)
                            for j in range(matrix.shape[1])})


@pytest.mark.parametrize("rows", [1, 3000, 400_000])
def test_matrix_gives_the_predictions_of_the_batch_of_its_columns(numeric, rows):
    encoder, regression, classifier = numeric
    markers = [(5, "")] * 3
    for matrix in matrix_layouts(rows, seed=rows):
        batch = columns_of(matrix)
        for on_matrix, on_batch in ((regression.predict_encoded_matrix,
                                     regression.predict_encoded),
                                    (classifier.predict_encoded_matrix,
                                     classifier.predict_encoded),
                                    (classifier.predict_proba_encoded_matrix,
                                     classifier.predict_proba_encoded)):
            expected = on_batch(encoder, batch, markers)
            got = on_matrix(encoder, matrix, markers)
            assert got.dtype == expected.dtype and got.shape == expected.shape
            np.testing.assert_array_equal(got, expected)


def test_matrix_not_read_in_place_gives_none_and_errors_keep_their_messages(numeric, fitted):
    encoder, regression, classifier = numeric
    x = np.zeros((5, 3))
    for method in (regression.predict_encoded_matrix, classifier.predict_encoded_matrix,
                   classifier.predict_proba_encoded_matrix):
        assert method(encoder, x, [(5, "NA")] * 3) is None
        assert method(encoder, x[:, :2], [(5, "")] * 2) is None
        mixed_encoder = fitted[0]
        assert method(mixed_encoder, np.zeros((5, 4)), [(5, "")] * 4) is None
        with pytest.raises(ValueError, match="^X must contain at least one row$"):
            method(encoder, x[:0], [(5, "")] * 3)
        x[3, 1] = np.inf
        with pytest.raises(ValueError, match='^column "x1" contains a non-finite numeric '
                                             'value: row 3 holds inf$'):
            method(encoder, x, [(5, "")] * 3)
        x[3, 1] = 0
        with pytest.raises(TypeError):
            method(encoder, x.astype(np.int64), [(5, "")] * 3)
    assert str(inspect.signature(Forest.predict_encoded_matrix)) == (
        "(self, /, encoder, matrix, markers)")


def test_matrix_failure_names_the_first_failing_row(numeric):
    """Pieces of the rows are encoded at once; the message is that of the earliest row."""
    encoder, regression, classifier = numeric
    x = np.zeros((1_000_000, 3))
    x[[300_000, 900_000, 999_999], [2, 0, 1]] = [np.inf, -np.inf, np.inf]
    for method in (regression.predict_encoded_matrix, classifier.predict_proba_encoded_matrix):
        with pytest.raises(ValueError, match='^column "x2" contains a non-finite numeric '
                                             'value: row 300000 holds inf$'):
            method(encoder, x, [(5, "")] * 3)
