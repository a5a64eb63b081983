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
    encoder, codes = Encoder.fit(batch, markers_of(batch), 3, True, [],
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
    encoder, codes = Encoder.fit(training, markers_of(training), 1, False, [], [])
    forest = Forest.fit(codes, np.arange(10, dtype=np.float32), encoder.cutoff_values,
                        encoder.cutoff_offsets, encoder.feature_group_ids, split_prior_rows=3.0,
                        **settings(n_trees=2, min_node_size=2))
    rows = 2_000_000
    x = np.zeros(rows)
    batch = pa.record_batch({"x": pa.array(x, mask=np.arange(rows) == rows - 5),
                             "s": pa.array(["a"] * rows)})
    with pytest.raises(ValueError, match=f'at row {rows - 5}, but had none during training$'):
        forest.predict_encoded(encoder, batch, markers_of(batch))
