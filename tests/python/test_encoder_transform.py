import inspect
import threading

import numpy as np
import pyarrow as pa
import pytest

from velmoraine import _core

Encoder = _core.Encoder


def markers_of(batch, kind=0):
    return [(kind, "")] * batch.num_columns


def fit(batch, max_dummy_cardinality=1, allow_new_missing=False, groups=(), dates=()):
    encoder, codes, _ = Encoder.fit(batch, markers_of(batch), max_dummy_cardinality,
                                 allow_new_missing, list(groups), list(dates))
    return encoder


def test_signature_and_result_form():
    assert str(inspect.signature(Encoder.transform)) == (
        "(self, /, batch, markers, first_row=0)")
    batch = pa.record_batch({"n": [1.0, 2.0, None], "s": ["a", "b", "c"], "k": [3, 1, 2]})
    encoder = fit(batch, 2)
    values = encoder.transform(batch, markers_of(batch))
    assert values.dtype == np.float32 and values.flags.c_contiguous
    assert values.shape == (3, len(encoder.encoded_to_raw))


def test_values_follow_the_saved_columns():
    training = pa.record_batch({"n": [1.0, 2.0, 3.0], "s": ["a", "c", "a"]})
    encoder = fit(training)
    batch = pa.record_batch({"n": [2.5, 100.0, 1.0, -7.0, 3.0], "s": ["a", "c", "b", "0", "d"]})
    assert encoder.transform(batch, markers_of(batch)).tolist() == [
        [2.5, 0.0], [100.0, 1.0], [1.0, 0.5], [-7.0, -0.5], [3.0, 1.5]]
    # A categorical column meets numbers written as their text.
    text_ints = fit(pa.record_batch({"c": ["1", "x"]}))
    ints = pa.record_batch({"c": pa.array([1, 2], pa.int64())})
    assert text_ints.transform(ints, markers_of(ints)).tolist() == [[0.0], [0.5]]


def test_missing_values():
    training = pa.record_batch({"n": [1.0, 2.0, 3.0]})
    nulls = pa.record_batch({"n": [3.0, None]})
    with pytest.raises(ValueError, match='^column "n" has a missing value at row 1, but had none '
                                         'during training$'):
        fit(training).transform(nulls, markers_of(nulls))
    assert fit(training, allow_new_missing=True).transform(nulls, markers_of(nulls)).tolist() == [
        [3.0], [2.0]]
    with_missing = fit(pa.record_batch({"n": [1.0, None, 5.0, 7.0]}))
    assert with_missing.transform(nulls, markers_of(nulls)).tolist() == [[3.0, 0.0], [5.0, 1.0]]
    marked = pa.record_batch({"n": [3.0, -1.0]})
    assert with_missing.transform(marked, [(3, "-1")]).tolist() == [[3.0, 0.0], [5.0, 1.0]]


@pytest.mark.parametrize("batch, message", [
    (pa.record_batch({"b": [1.0], "a": [1.0]}),
     'prediction columns must match training columns: column 0 is "b", expected "a"'),
    (pa.record_batch({"a": [1.0], "c": [1.0]}),
     'prediction columns must match training columns: missing "b"; extra "c"'),
    (pa.record_batch({"a": ["1", "x"], "b": [1.0, 2.0]}),
     'column "a" was numeric during training but row 1 holds "x"'),
    (pa.record_batch({"a": [np.inf], "b": [1.0]}),
     'column "a" contains a non-finite numeric value: row 0 holds inf'),
    (pa.record_batch({"a": pa.array([], pa.float64()), "b": pa.array([], pa.float64())}),
     "X must contain at least one row"),
])
def test_failures(batch, message):
    encoder = fit(pa.record_batch({"a": [1.0, 2.0], "b": [3.0, 4.0]}))
    with pytest.raises(ValueError, match=f"^{message}$"):
        encoder.transform(batch, markers_of(batch, kind=1))


def test_marker_count_and_type_are_checked():
    batch = pa.record_batch({"a": ["x", "y"]})
    encoder = fit(batch)
    with pytest.raises(ValueError, match="^missing_values must have one value per column$"):
        encoder.transform(batch, [])
    with pytest.raises(TypeError):
        encoder.transform(batch, "markers")
    with pytest.raises(TypeError):
        encoder.transform([1, 2], markers_of(batch))


def random_numeric_batch(rng, rows, null_rate):
    columns = {}
    types = [pa.int8(), pa.uint16(), pa.int64(), pa.uint64(), pa.float32(), pa.float64(), pa.bool_()]
    for i, kind in enumerate(types):
        levels = rng.integers(0, 30, rows)
        values = levels % 2 == 0 if kind == pa.bool_() else levels * (
            1 if pa.types.is_integer(kind) else 0.37)
        columns[f"c{i}"] = pa.array(values, kind, mask=rng.random(rows) < null_rate)
    return pa.record_batch(columns)


def test_direct_and_general_paths_give_the_same_matrix():
    """An empty text marker takes the direct path; marker kind 0 (the empty text is missing)
    means the same for numbers but takes the general path."""
    rng = np.random.default_rng(0)
    for max_dummy in (1, 3, 40):
        training = random_numeric_batch(rng, 200, 0.0)
        encoder = fit(training, max_dummy, allow_new_missing=True)
        for rows in (1, 17, 20000):
            batch = random_numeric_batch(rng, rows, 0.1)
            direct = encoder.transform(batch, markers_of(batch, kind=5))
            general = encoder.transform(batch, markers_of(batch, kind=0))
            assert direct.shape == general.shape
            assert direct.tobytes() == general.tobytes()
    empty = random_numeric_batch(rng, 0, 0.0)
    assert encoder.transform(empty, markers_of(empty, kind=5)).shape == (0, encoder.encoded_to_raw.size)


def test_groups_and_dates_at_transform():
    training = pa.record_batch({"red": [1, 0, 0], "blue": [0, 0, 1], "green": [0, 1, 0],
                                "when": ["2021-01-04", "2021-03-04", "2021-03-05"]})
    encoder = fit(training, 1, allow_new_missing=True, groups=[("color", [0, 1, 2])],
                  dates=[(3, "%Y-%m-%d")])
    assert encoder.logical_names[0] == "color"
    batch = pa.record_batch({"red": [0, 1], "blue": [0, 0], "green": [1, 0],
                             "when": ["", None]})
    values = encoder.transform(batch, markers_of(batch))
    # color: blue, green, red; dates missing take the training medians, as new missing
    # values are allowed.
    assert values[:, 0].tolist() == [1.0, 2.0]
    month = encoder.logical_names.index("whenMonth")
    column = list(encoder.encoded_to_raw).index(month)
    assert values[:, column].tolist() == [3.0, 3.0]
    none_active = pa.record_batch({"red": [0], "blue": [0], "green": [0],
                                   "when": ["2021-03-04"]})
    with pytest.raises(ValueError, match='^one-hot group "color" has no active category at row 0$'):
        encoder.transform(none_active, markers_of(none_active))


def test_transform_releases_the_interpreter_lock():
    rows = 2_000_000
    rng = np.random.default_rng(1)
    batch = pa.record_batch({"x": rng.normal(size=rows),
                             "s": pa.array(rng.integers(0, 1000, rows).astype(str))})
    encoder = fit(batch)
    done = threading.Event()
    worker = threading.Thread(target=lambda: (encoder.transform(batch, markers_of(batch)),
                                              done.set()))
    ticks = 0
    worker.start()
    while not done.is_set():
        ticks += 1
    worker.join()
    assert ticks > 1000
