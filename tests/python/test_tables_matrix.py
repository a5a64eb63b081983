"""A float matrix is fitted in place: the encoder, the codes and the model file are those of
the same matrix read as a record batch of its columns."""

import re

import numpy as np
import pyarrow as pa
import pytest

import velmoraine
from velmoraine import _core, _tables

NAMES = ["x0", "x1", "x2"]
MARKERS = [_tables.EMPTY_TEXT, (int(velmoraine._kinds.ValueKind.INT), "-999"),
           _tables.EMPTY_TEXT]


def _matrix(rows, dtype, seed=3):
    """Values with NaN, -0.0 and 0.0, repeats, and a -999 that the middle column's marker
    makes missing."""
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(size=(rows, 3)) * 50, 1)
    x[::5, 0] = np.nan
    x[1::9, 1] = -999
    x[2::4, 2] = -0.0
    x[3::4, 2] = 0.0
    return x.astype(dtype)


def _batch(matrix):
    """The matrix's columns as the record batch that the other path reads, NaN as null."""
    return pa.RecordBatch.from_arrays(
        [pa.array(np.ascontiguousarray(matrix[:, j]), from_pandas=True)
         for j in range(matrix.shape[1])], names=NAMES[:matrix.shape[1]])


def _same_encoders(a, b):
    assert a.input_names == b.input_names
    assert a.logical_names == b.logical_names
    for name in ("cutoff_values", "cutoff_offsets", "encoded_to_raw", "feature_group_ids"):
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
    for column in range(len(a.logical_names)):
        assert a.metadata(column) == b.metadata(column)


LAYOUTS = {
    "C": lambda x: x,
    "F": np.asfortranarray,
    "sliced": lambda x: np.repeat(x, 2, axis=0)[::2, :],
    "reversed columns": lambda x: x[:, ::-1].copy()[:, ::-1],
    "one row": lambda x: x[4:5],
    "one column": lambda x: x[:, 1:2],
}


@pytest.mark.parametrize("max_levels", [None, 16])
@pytest.mark.parametrize("rows", [200, 140_000], ids=["in memory", "straight into the codes"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_matrix_fits_as_its_record_batch(layout, dtype, rows, max_levels):
    if rows > 200 and layout in ("one row", "reversed columns"):
        pytest.skip("the large case is about the coding pass, one layout of each kind is enough")
    matrix = LAYOUTS[layout](_matrix(rows, dtype))
    names, markers = NAMES[:matrix.shape[1]], MARKERS[:matrix.shape[1]]
    if matrix.shape[1] == 1:
        markers = MARKERS[1:2]
    expected, expected_codes, _ = _core.Encoder.fit(_batch(matrix), markers, 4, False, [], [],
                                                 max_levels=max_levels)
    encoder, codes, _ = _core.Encoder.fit_matrix(matrix, names, markers, 4, False,
                                              max_levels=max_levels)
    np.testing.assert_array_equal(codes, expected_codes)
    _same_encoders(encoder, expected)


@pytest.mark.parametrize("rows", [50, 140_000])
@pytest.mark.parametrize("value", [np.inf, -np.inf])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_a_matrix_refuses_what_its_record_batch_refuses(dtype, value, rows):
    matrix = _matrix(rows, dtype)
    matrix[rows - 7, 2] = value
    cases = [(matrix, MARKERS, 4, None), (matrix, MARKERS[:2], 4, None),
             (matrix, MARKERS, 0, None), (matrix, MARKERS, 4, 1), (matrix[:0], MARKERS, 4, None)]
    for x, markers, cardinality, levels in cases:
        with pytest.raises(ValueError) as expected:
            _core.Encoder.fit(_batch(x), markers, cardinality, False, [], [], max_levels=levels)
        with pytest.raises(ValueError, match="^" + re.escape(expected.value.args[0]) + "$"):
            _core.Encoder.fit_matrix(x, NAMES, markers, cardinality, False, max_levels=levels)


def test_a_matrix_arguments_are_checked():
    with pytest.raises(TypeError, match="float64"):
        _core.Encoder.fit_matrix(np.zeros((3, 3), np.int64), NAMES, MARKERS, 4, False)
    with pytest.raises(TypeError, match="2-dimensional"):
        _core.Encoder.fit_matrix(np.zeros(3), NAMES, MARKERS, 4, False)
    with pytest.raises(ValueError, match="one column name per column"):
        _core.Encoder.fit_matrix(np.zeros((3, 3)), NAMES[:2], MARKERS, 4, False)
    with pytest.raises(ValueError, match="must be unique"):
        _core.Encoder.fit_matrix(np.zeros((3, 3)), ["a", "b", "a"], MARKERS, 4, False)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_dates_in_a_matrix_are_found_as_in_its_record_batch(dtype):
    rng = np.random.default_rng(5)
    days = 20210101.0 + rng.integers(0, 28, size=600)
    some = days.copy()
    some[rng.integers(0, 600, size=3)] = 7.5  # only some samples see the numbers that are no date
    matrix = np.stack([days, rng.normal(size=600), some], axis=1).astype(dtype)
    matrix[::11, 0] = np.nan
    markers = [_tables.EMPTY_TEXT] * 3
    for seed in range(12):
        assert (_core.Encoder.detect_matrix_dates(matrix, markers, seed) ==
                _core.Encoder.detect_dates(_batch(matrix), markers, [], seed))
    # A float32 holds these numbers only to the nearest even one, and day 0 is no date.
    found = [(0, "%Y%m%d")] if dtype == np.float64 else []
    assert _core.Encoder.detect_matrix_dates(matrix, markers, 0)[:1] == found


def _model_bytes(model, tmp_path, name):
    path = tmp_path / name
    model.save(path)
    return path.read_bytes()


def _as_batch_only(monkeypatch):
    """Makes every NumPy and frame table give up its matrix, so that queries read the
    record batch of its columns."""
    read = _tables._read

    def without_matrix(data):
        table = read(data)
        table.batch
        table.matrix = None
        return table

    monkeypatch.setattr(_tables, "_read", without_matrix)


@pytest.mark.parametrize("case", ["plain", "dates", "one-hot group", "F order"])
def test_an_estimator_fitted_on_a_matrix_saves_the_model_of_its_record_batch(
        case, tmp_path, monkeypatch):
    matrix = _matrix(3000, np.float64)
    y = np.nan_to_num(matrix[:, 0]) + matrix[:, 1]
    settings = dict(random_state=0, n_trees=8, missing_values={"x1": -999})
    if case == "dates":
        matrix[:, 2] = 20200101.0 + np.arange(3000) % 28
    if case == "one-hot group":
        matrix[:, 1] = np.arange(3000) % 2
        matrix[:, 2] = 1 - matrix[:, 1]
        settings["one_hot_groups"] = {"g": ["x1", "x2"]}
    if case == "F order":
        matrix = np.asfortranarray(matrix)
    model = velmoraine.ForestRegressor(**settings).fit(matrix, y)
    in_place = _model_bytes(model, tmp_path, "in_place.vlm")
    predicted = model.predict(matrix)
    with monkeypatch.context() as patch:
        _as_batch_only(patch)
        old = velmoraine.ForestRegressor(**settings).fit(matrix, y)
    assert (case == "dates") == bool(model.date_columns_)
    assert _model_bytes(old, tmp_path, "batch.vlm") == in_place
    np.testing.assert_array_equal(old.predict(matrix), predicted)


def test_a_matrix_table_makes_its_record_batch_only_when_asked():
    matrix = _matrix(10, np.float32)
    table = _tables.as_table(matrix)
    assert table.matrix is matrix and table._batch is None
    assert table.names == NAMES and table.num_rows == 10
    renamed = table.renamed(["a", "b", "c"])
    assert renamed.matrix is matrix and renamed.names == ["a", "b", "c"]
    assert renamed.batch.equals(_batch(matrix).rename_columns(["a", "b", "c"]))
    table.release()
    assert table.num_rows == 0 and table.names == NAMES


@pytest.mark.parametrize("allow_new_missing", [True, False])
def test_predictions_from_a_matrix_read_in_place_are_those_of_its_record_batch(
        allow_new_missing, monkeypatch):
    import pandas as pd

    rng = np.random.default_rng(5)
    x = np.round(rng.normal(size=(3000, 3)) * 20, 1)
    y = x[:, 0] + x[:, 1] ** 2
    settings = dict(random_state=0, n_trees=8, allow_new_missing=allow_new_missing)
    regressor = velmoraine.ForestRegressor(**settings).fit(x, y)
    classifier = velmoraine.ForestClassifier(**settings).fit(x, np.digitize(y, [0, 50]))
    framed = velmoraine.ForestRegressor(**settings).fit(pd.DataFrame(x, columns=NAMES), y)
    rows = rng.normal(size=(50_000, 3)) * 30
    if allow_new_missing:
        rows[::7, 1] = np.nan
    inputs = [rows, rows.astype(np.float32), np.asfortranarray(rows), rows[::2]]
    queries = [(regressor.predict, inputs), (classifier.predict, inputs),
               (classifier.predict_proba, inputs),
               (framed.predict, [pd.DataFrame(rows, columns=NAMES),
                                 pd.DataFrame(rows, columns=NAMES[::-1])[NAMES]])]
    in_place = [[query(data) for data in datas] for query, datas in queries]
    with monkeypatch.context() as patch:
        _as_batch_only(patch)
        for (query, datas), got in zip(queries, in_place):
            for data, predicted in zip(datas, got):
                np.testing.assert_array_equal(predicted, query(data))
    if not allow_new_missing:
        rows[7, 2] = np.nan
        with pytest.raises(ValueError, match='^column "x2" has a missing value at row 7, but '
                                             'had none during training$'):
            regressor.predict(rows)
    rows[7, 2] = -np.inf
    with pytest.raises(ValueError, match='^column "x2" contains a non-finite numeric value: '
                                         'row 7 holds -inf$'):
        regressor.predict(rows)
    with pytest.raises(ValueError, match="X's columns must be those seen at fit, in the same "
                                         "order: out of order"):
        framed.predict(pd.DataFrame(rows, columns=NAMES[::-1]))
