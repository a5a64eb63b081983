import inspect
import threading

import numpy as np
import pyarrow as pa
import pytest

from velmoraine import _core

Encoder = _core.Encoder


def no_markers(batch):
    return [(0, "")] * batch.num_columns


def fit(batch, markers=None, max_dummy_cardinality=10, allow_new_missing=False,
        one_hot_groups=(), date_columns=()):
    return Encoder.fit(batch, no_markers(batch) if markers is None else markers,
                       max_dummy_cardinality, allow_new_missing, list(one_hot_groups),
                       list(date_columns))


def test_class_frame():
    assert Encoder.__module__ == "velmoraine._core"
    assert Encoder.__name__ == "Encoder"
    assert not Encoder.__doc__
    assert str(inspect.signature(Encoder.fit)) == (
        "(batch, markers, max_dummy_cardinality, allow_new_missing, one_hot_groups, date_columns,"
        " max_levels=None)")
    assert str(inspect.signature(Encoder.metadata)) == "(self, /, column)"
    with pytest.raises(TypeError):
        Encoder()


def test_fit_returns_the_encoder_and_row_major_codes():
    batch = pa.record_batch({"x": [1.0, 2.0, 1.0]})
    encoder, codes, _ = fit(batch, max_dummy_cardinality=1)
    assert type(encoder) is Encoder
    assert codes.dtype == np.uint32 and codes.shape == (3, 1) and codes.flags.c_contiguous
    assert codes[:, 0].tolist() == [0, 1, 0]
    assert encoder.logical_names == ["x"]
    assert encoder.cutoff_offsets.tolist() == [0, 2]
    assert encoder.cutoff_offsets.dtype == np.uint64
    assert encoder.cutoff_values.dtype == np.float32
    assert encoder.encoded_to_raw.dtype == np.uint64
    assert encoder.feature_group_ids.dtype == np.uint64


def test_fit_reads_a_mixed_batch():
    batch = pa.record_batch({
        "n": pa.array([None, 5.0, -999.0, 7.0, 9.0, None]),
        "t": pa.array(["b", None, "a", "b", "", "c"]),
        "d": pa.array(["x", "y", None, "x", "y", "y"]).dictionary_encode(),
        "red": pa.array([1, 0, 0, 1, 0, 1], pa.int8()),
        "blue": pa.array([False, True, True, False, True, False]),
        "ts": pa.array([0, 1, 2, 3, 4, 5], pa.timestamp("s")),
    })
    markers = [(4, "-999"), (0, ""), (0, ""), (0, ""), (0, ""), (0, "")]
    encoder, codes, _ = fit(batch, markers, 2, one_hot_groups=[("color", (3, 4))])
    assert encoder.input_names == ["n", "t", "d", "red", "blue", "ts"]
    assert encoder.logical_names == ["n", "t", "d", "ts", "color"]
    assert encoder.metadata(0) == (True, True, True, 7.0, None, [5.0, 7.0, 9.0], [],
                                   [(0, -1), (2, -1)])
    # The empty text is missing under marker kind 0.
    assert encoder.metadata(1) == (False, False, True, None, "b", [], ["a", "b", "c"],
                                   [(0, -1), (2, -1)])
    assert encoder.metadata(2)[2:5] == (True, None, "y")
    ts = encoder.metadata(3)
    assert ts[6] == [f"1970-01-01T00:00:0{s}" for s in range(6)] and ts[7] == [(0, -1)]
    assert encoder.metadata(4)[6] == ["blue", "red"]
    assert encoder.feature_group_ids.tolist() == [0, 0, 1, 2, 3, 4, 5, 6]
    assert encoder.encoded_to_raw.tolist() == [0, 0, 1, 1, 2, 2, 3, 4]
    assert codes.shape == (6, 8)
    # n: 7, 5, 7 (marker), 7, 9, 7 with the missing flags; color: red is category 1.
    assert codes[:, 0].tolist() == [1, 0, 1, 1, 2, 1]
    assert codes[:, 1].tolist() == [1, 0, 1, 0, 0, 1]
    assert codes[:, 7].tolist() == [1, 0, 0, 1, 0, 1]


def test_sliced_batches_and_capsule_exporters_read_the_same_values():
    data = {
        "x": pa.array([None, 1.5, None, 2.5, 3.0, None]),
        "s": pa.array(["q", None, "a", "b", "a", None]),
        "d": pa.array([None, "u", "v", None, "v", "u"]).dictionary_encode(),
    }
    whole = pa.record_batch(data)
    sliced = whole.slice(1, 4)
    direct = pa.record_batch({name: column.slice(1, 4) for name, column in data.items()})
    rebuilt = pa.record_batch({name: pa.array(column.slice(1, 4).to_pylist(), column.type)
                               for name, column in data.items()})

    class Exporter:
        def __arrow_c_array__(self, requested_schema=None):
            return sliced.__arrow_c_array__(requested_schema)

    markers = [(0, "")] * 3
    results = [fit(b, markers, 1) for b in (sliced, direct, rebuilt, Exporter())]
    first_encoder, first_codes, first_exact = results[0]
    for encoder, codes, exact in results[1:]:
        assert np.array_equal(codes, first_codes) and np.array_equal(exact, first_exact)
        assert [encoder.metadata(i) for i in range(3)] == [first_encoder.metadata(i) for i in range(3)]
        assert np.array_equal(encoder.cutoff_values, first_encoder.cutoff_values)


def test_metadata_of_a_categorical_column_and_its_index_check():
    batch = pa.record_batch({name: ["a", "b", None] for name in "vwxyz"})
    encoder, _, _ = fit(batch, max_dummy_cardinality=10)
    assert encoder.metadata(0) == (False, False, True, None, "b", [], ["a", "b"], [(1, 1), (2, -1)])
    with pytest.raises(ValueError) as raised:
        encoder.metadata(5)
    assert raised.value.args == ("column index is out of range",)
    with pytest.raises(OverflowError):
        encoder.metadata(-1)


def test_properties_are_fresh_copies():
    encoder, codes, _ = fit(pa.record_batch({"x": [3.0, 1.0, 2.0]}), max_dummy_cardinality=1)
    values = encoder.cutoff_values
    values[:] = 99
    assert encoder.cutoff_values.tolist() == [1.0, 1.0, 2.0]
    names = encoder.input_names
    names.append("y")
    assert encoder.input_names == ["x"]
    assert not np.shares_memory(encoder.cutoff_offsets, encoder.cutoff_offsets)
    assert encoder.date_layout == []


BATCH = pa.record_batch({"a": [1.0, 0.0], "b": [0.0, 1.0]})


@pytest.mark.parametrize(
    "changes, error",
    [
        ({"markers": [(256, ""), (0, "")]}, OverflowError),
        ({"markers": [(-1, ""), (0, "")]}, OverflowError),
        ({"markers": "ab"}, TypeError),
        ({"markers": [[0, ""], [0, ""]]}, TypeError),
        ({"markers": [(0, "", 1), (0, "")]}, TypeError),
        ({"markers": [(0, b""), (0, "")]}, TypeError),
        ({"max_dummy_cardinality": -1}, OverflowError),
        ({"max_dummy_cardinality": 2**64}, OverflowError),
        ({"max_dummy_cardinality": 1.0}, TypeError),
        ({"allow_new_missing": 1}, TypeError),
        ({"one_hot_groups": "g"}, TypeError),
        ({"one_hot_groups": [("g", "ab")]}, TypeError),
        ({"one_hot_groups": [("g", [0, -1])]}, OverflowError),
        ({"date_columns": [(0,)]}, TypeError),
        ({"date_columns": [("0", "%Y")]}, TypeError),
        ({"batch": {"a": [1.0]}}, TypeError),
        ({"batch": pa.table({"a": [1.0]})}, TypeError),
        ({"batch": pa.array([1.0, 2.0])}, TypeError),
        ({"max_levels": -1}, OverflowError),
        ({"max_levels": 16.0}, TypeError),
    ],
)
def test_conversion_failures_come_before_any_work(changes, error):
    # max_dummy_cardinality 0 would be a ValueError: every argument is converted first.
    args = dict(batch=BATCH, markers=[(0, ""), (0, "")], max_dummy_cardinality=0,
                allow_new_missing=False, one_hot_groups=[], date_columns=[])
    args.update(changes)
    with pytest.raises(error):
        Encoder.fit(**args)


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"max_dummy_cardinality": 0}, "max_dummy_cardinality must be a positive integer"),
        ({"max_levels": 1}, "max_levels must be at least 2"),
        ({"max_levels": 0}, "max_levels must be at least 2"),
        ({"markers": [(0, "")]}, "missing_values must have one value per column"),
        ({"date_columns": [(7, "%Y")]}, "date column is out of range"),
        ({"date_columns": [(0, "")]}, 'date column "a" must have a non-empty format'),
        ({"one_hot_groups": [("g", [0])]}, 'one-hot group "g" must contain at least two columns'),
        ({"one_hot_groups": [("g", [0, 2])]}, 'one-hot group "g" contains an out-of-range column'),
        ({"one_hot_groups": [("b", [0, 0])]}, 'column "a" belongs to more than one one-hot group'),
        ({"one_hot_groups": [("b", [0, 1])], "date_columns": [(1, "%Y")]},
         'column "b" cannot be both grouped and expanded as a date'),
        ({"batch": pa.record_batch({"a": [1.0, float("inf")], "b": [0.0, 1.0]})},
         'column "a" contains a non-finite numeric value: row 1 holds inf'),
        ({"batch": BATCH.slice(2)}, "X must contain at least one row"),
        ({"batch": pa.record_batch({"a": pa.array([1], pa.float16()), "b": [0.0]})},
         "unsupported Arrow column type halffloat"),
    ],
)
def test_fit_failures_are_value_errors_with_the_message(changes, message):
    args = dict(batch=BATCH, markers=[(0, ""), (0, "")], max_dummy_cardinality=10,
                allow_new_missing=False, one_hot_groups=[], date_columns=[])
    args.update(changes)
    with pytest.raises(ValueError) as raised:
        Encoder.fit(**args)
    assert raised.type is ValueError
    assert raised.value.args == (message,)


def test_fit_releases_the_interpreter_lock():
    rows = 1_000_000
    rng = np.random.default_rng(0)
    batch = pa.record_batch({
        "x": rng.normal(size=rows),
        "s": pa.array(rng.integers(0, 1000, rows).astype(str)),
    })
    ticks = 0
    stop = False

    def tick():
        nonlocal ticks
        while not stop:
            ticks += 1

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        before = ticks
        fit(batch)
        after = ticks
    finally:
        stop = True
        thread.join()
    assert after > before


def native_values(encoder, columns, rows):
    """The native feature values of training columns, by the rules that link them to codes."""
    native = np.zeros((rows, len(encoder.encoded_to_raw)), np.float32)
    f = 0
    for c, name in enumerate(encoder.logical_names):
        numeric, _, _, fill_value, fill_category, values, categories, features = encoder.metadata(c)
        data = columns[name]
        missing = np.array([v is None or (isinstance(v, float) and np.isnan(v)) for v in data])
        for kind, level in features:
            if kind == 2:
                native[:, f] = missing
            elif numeric:
                filled = np.where(missing, fill_value, np.asarray(data, float))
                native[:, f] = filled if kind == 0 else filled == values[level]
            else:
                index = np.array([categories.index(fill_category if m else v)
                                  for v, m in zip(data, missing)], np.float32)
                native[:, f] = index if kind == 0 else index == level
            f += 1
    return native


def test_codes_and_native_values_fall_on_the_same_side_of_every_cutoff():
    rng = np.random.default_rng(5)
    rows = 300
    columns = {
        "n": np.where(rng.random(rows) < 0.2, np.nan, rng.integers(-3, 4, rows).astype(float)),
        "c": rng.choice(["a", "b", "c", "d"], rows).tolist(),
        "two": rng.choice(["x", "y"], rows).tolist(),
    }
    batch = pa.record_batch({"n": pa.array(columns["n"], from_pandas=True),
                             "c": columns["c"], "two": columns["two"]})
    for max_dummy in (1, 3, 10):
        encoder, codes, _ = fit(batch, max_dummy_cardinality=max_dummy)
        native = native_values(encoder, columns, rows)
        offsets, cutoffs = encoder.cutoff_offsets, encoder.cutoff_values
        for f in range(codes.shape[1]):
            feature_cutoffs = cutoffs[offsets[f]:offsets[f + 1]]
            for t in range(1, len(feature_cutoffs)):
                assert np.array_equal(codes[:, f] < t, native[:, f] <= feature_cutoffs[t])


@pytest.mark.skipif(not hasattr(_core, "Forest"), reason="needs velmoraine._core.Forest")
def test_a_forest_trained_on_the_codes_predicts_the_training_values():
    rng = np.random.default_rng(3)
    rows = 600
    size = rng.integers(0, 6, rows).astype(float)
    colour = rng.choice(["red", "green", "blue", "grey", "teal"], rows).tolist()
    shade = rng.choice(["dark", "light"], rows).tolist()
    weight = np.where(rng.random(rows) < 0.1, np.nan, rng.normal(size=rows).round(1))
    y = (size * 2 + np.isin(colour, ["blue", "teal"]) * 5 + (np.array(shade) == "dark") * 3
         + np.isnan(weight) * 4).astype(np.float32)
    columns = {"size": size, "colour": colour, "shade": shade, "weight": weight}
    batch = pa.record_batch({
        "size": size,
        "colour": pa.array(colour).dictionary_encode(),
        "shade": shade,
        "weight": pa.array(weight, from_pandas=True),
    })
    encoder, codes, _ = fit(batch, max_dummy_cardinality=3)
    d = _core._defaults(False)
    n_trees, sample_rows, _ = _core._fit_plan(rows, 30, 1.0, None, False, False, 1)
    forest = _core.Forest.fit(
        codes, y, encoder.cutoff_values, encoder.cutoff_offsets, encoder.feature_group_ids,
        n_trees, 2, 1.0, None, sample_rows, False, d["max_node_samples"],
        d["split_prior_rows"], d["cutoff_divisor"], 7, False, False, 2, 1.0, None)
    predicted = forest.predict(native_values(encoder, columns, rows))
    # The targets are a function of the features: trees grown on all rows nearly reproduce
    # them, which they cannot if the native values fall on other sides of the thresholds
    # than the codes did.
    assert np.abs(predicted - y).mean() < 0.1 * y.std()


def test_bounded_levels_keep_codes_and_transform_on_the_same_side_of_every_cutoff():
    rng = np.random.default_rng(8)
    rows = 3000
    wide = np.where(rng.random(rows) < 0.1, np.nan, rng.normal(size=rows))
    batch = pa.record_batch({"wide": pa.array(wide, from_pandas=True),
                             "count": rng.integers(0, 40, rows),
                             "text": pa.array(rng.normal(size=rows).astype(str))})
    markers = [(5, "")] * 3
    for max_levels, max_dummy in [(2, 1), (16, 1), (16, 100), (500, 100)]:
        encoder, codes, _ = Encoder.fit(batch, markers, max_dummy, False, [], [],
                                     max_levels=max_levels)
        levels = [len(encoder.metadata(c)[5]) for c in range(3)]
        # 40 distinct counts stay exact under a bound above them.
        assert max(levels) <= max_levels and (max_levels < 40 or levels[1] == 40)
        native = encoder.transform(batch, markers)
        offsets, cutoffs = encoder.cutoff_offsets, encoder.cutoff_values
        for f in range(codes.shape[1]):
            feature_cutoffs = cutoffs[offsets[f]:offsets[f + 1]]
            for t in range(1, len(feature_cutoffs)):
                assert np.array_equal(codes[:, f] < t, native[:, f] <= feature_cutoffs[t]), (
                    max_levels, max_dummy, f, t)


def test_a_bound_above_every_column_changes_nothing():
    rng = np.random.default_rng(9)
    batch = pa.record_batch({"a": rng.integers(0, 30, 500).astype(float),
                             "b": pa.array(np.where(rng.random(500) < 0.2, None,
                                                    rng.integers(0, 9, 500)))})
    markers = [(5, "")] * 2
    exact, exact_codes, _ = Encoder.fit(batch, markers, 10, False, [], [])
    for max_levels in (None, 30, 2**40):
        bounded, codes, _ = Encoder.fit(batch, markers, 10, False, [], [], max_levels=max_levels)
        assert np.array_equal(codes, exact_codes)
        assert np.array_equal(bounded.cutoff_values, exact.cutoff_values)
        assert [bounded.metadata(c) for c in range(2)] == [exact.metadata(c) for c in range(2)]
