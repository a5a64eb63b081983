import os
import pickle
import re
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import velmoraine
from velmoraine import ForestClassifier, ForestRegressor


def mixed_frame(rows=1500, seed=0):
    """Numbers with NaN, texts with None, a category, a timestamp, dates as text, integers
    and booleans."""
    rng = np.random.default_rng(seed)
    days = pd.to_timedelta(rng.integers(0, 1000, rows), unit="D")
    return pd.DataFrame({
        "x": rng.normal(size=rows),
        "m": np.where(rng.random(rows) < 0.1, np.nan, rng.normal(size=rows)),
        "s": rng.choice(np.array(["a", "b", "c", None], dtype=object), rows),
        "c": pd.Categorical(rng.choice(["u", "v", "w"], rows)),
        "when": pd.Timestamp("2020-01-01") + days,
        "day": (pd.Timestamp("2019-06-01") + days).strftime("%Y-%m-%d"),
        "i": rng.integers(0, 5, rows),
        "b": rng.random(rows) < 0.5,
    })


def target(frame):
    return (frame.x + frame.i + 2.0 * (frame.s == "a") + frame.m.fillna(3.0)).to_numpy()


@pytest.fixture(scope="module")
def frame():
    return mixed_frame()


class StreamCapsule:
    """A foreign table that offers only the Arrow PyCapsule stream interface."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


class ArrayCapsule:
    """A foreign record batch that offers only the Arrow PyCapsule array interface."""

    def __init__(self, batch):
        self.batch = batch

    def __arrow_c_array__(self, requested_schema=None):
        return self.batch.__arrow_c_array__(requested_schema)


def model_bytes(estimator, tmp_path, name):
    path = tmp_path / name
    estimator.save(path)
    return path.read_bytes()


@pytest.mark.parametrize("make", [ForestRegressor, ForestClassifier])
def test_pandas_polars_and_arrow_inputs_give_identical_forests(make, frame, tmp_path):
    y = target(frame)
    if make is ForestClassifier:
        y = np.where(y > 2, "high", "low")
    inputs = {"pandas": frame, "polars": pl.from_pandas(frame),
              "lazy": pl.from_pandas(frame).lazy(),
              "table": pa.Table.from_pandas(frame, preserve_index=False),
              "batch": pa.RecordBatch.from_pandas(frame, preserve_index=False),
              "stream": StreamCapsule(pa.Table.from_pandas(frame, preserve_index=False)),
              "array": ArrayCapsule(pa.RecordBatch.from_pandas(frame, preserve_index=False))}
    files = {name: model_bytes(make(n_trees=12, random_state=7).fit(data, y), tmp_path, name)
             for name, data in inputs.items()}
    assert len(set(files.values())) == 1
    model = make(n_trees=3, random_state=7).fit(frame, y)
    np.testing.assert_array_equal(model.predict(inputs["lazy"]), model.predict(frame))


@pytest.mark.parametrize("make", [ForestRegressor, ForestClassifier])
def test_targets_as_arrays_lists_and_series(make, frame, tmp_path):
    y = (target(frame) > 2).astype(np.int64) + 3
    forms = {"array": y, "list": y.tolist(), "pandas": pd.Series(y), "polars": pl.Series(y),
             "arrow": pa.array(y), "chunked": pa.chunked_array([y[:100], y[100:]])}
    files = {name: model_bytes(make(n_trees=5, random_state=2).fit(frame, form), tmp_path, name)
             for name, form in forms.items()}
    assert len(set(files.values())) == 1


def test_regressor_reads_mixed_columns(frame):
    y = target(frame)
    model = ForestRegressor(random_state=1, oob=True).fit(frame, y)
    assert model.date_columns_ == {"when": "%Y-%m-%dT%H:%M:%S", "day": "%Y-%m-%d"}
    assert list(model.feature_names_in_) == list(frame.columns)
    assert model.oob_score_ > 0.8 and model.oob_prediction_.shape == (len(frame),)
    assert model.score(frame, y) > 0.9
    importances = dict(zip(frame.columns, model.feature_importances_))
    assert abs(sum(importances.values()) - 1) < 1e-6
    assert max(importances, key=importances.get) in {"x", "m", "i", "s"}
    assert len(model.encoded_feature_names_) == len(model.encoded_feature_importances_)
    assert "m_na" in model.encoded_feature_names_


@pytest.mark.parametrize("columns, names", [
    ({"n": np.arange(40) % 3}, ["n=0", "n=1", "n=2"]),
    ({"h": np.arange(40) % 2 * 0.1 + 0.5, "s": ["a", "b"] * 20}, ["h=0.6", "s=b"]),
    ({"m": np.where(np.arange(40) % 4 == 0, np.nan, np.arange(40) % 2 - 2.0)},
     ["m=-1", "m_na"]),
])
def test_numeric_columns_expanded_into_dummies_have_a_name_per_dummy(columns, names):
    frame = pd.DataFrame(dict(columns, x=np.arange(40.0)))
    model = ForestRegressor(n_trees=2, max_dummy_cardinality=5).fit(frame, np.arange(40.0))
    assert [name for name in model.encoded_feature_names_ if name != "x"] == names
    assert len(model.encoded_feature_names_) == len(model.encoded_feature_importances_)


def test_a_wide_table_maps_importances_to_columns_without_a_dense_matrix():
    import tracemalloc

    from velmoraine._columns import input_shares

    rng = np.random.default_rng(0)
    x = rng.normal(size=(30, 3000))
    model = ForestRegressor(n_trees=2, random_state=0).fit(x, x[:, 7])
    tracemalloc.start()
    try:
        shares = input_shares(model._encoder, model._groups)
        importances = shares.of_features(model.encoded_feature_importances_)
        contributions = shares.of_rows(model.explain(x[:4], encoded=True)[2])
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    # A features x columns matrix of float64 would take 72 MB.
    assert peak < 4_000_000
    np.testing.assert_array_equal(importances, model.feature_importances_)
    np.testing.assert_allclose(contributions, model.explain(x[:4])[2], rtol=1e-6, atol=1e-7)


def test_a_text_column_in_several_chunks_beyond_one_arrays_reach_is_read_whole(
        monkeypatch, tmp_path):
    from velmoraine import _tables

    x = np.arange(300.0)
    texts = [f"t{i % 7}" for i in range(300)]
    table = pa.table({"s": pa.chunked_array([texts[:120], texts[120:]]), "x": x})
    y = x % 7 + (x > 150)
    plain = ForestRegressor(n_trees=4, random_state=0).fit(table, y)
    # As if the two chunks held more text together than one array can.
    monkeypatch.setattr(_tables, "TEXT_BYTES", 1000)
    assert _tables.as_table(table).batch.schema.field("s").type == pa.large_string()
    wide = ForestRegressor(n_trees=4, random_state=0).fit(table, y)
    assert model_bytes(wide, tmp_path, "wide") == model_bytes(plain, tmp_path, "plain")
    np.testing.assert_array_equal(wide.predict(table), plain.predict(table))


def test_a_forest_too_large_for_the_machine_is_refused_before_the_fit(monkeypatch, tmp_path):
    from velmoraine import _estimators

    rng = np.random.default_rng(1)
    x = rng.normal(size=(3000, 3))
    few = ForestClassifier(n_trees=4, random_state=0).fit(x, rng.integers(0, 2, 3000))
    # Room for ten models of two classes: a forest of 300 classes takes more than that.
    monkeypatch.setattr(_estimators, "_physical_memory",
                        lambda: 10 * len(model_bytes(few, tmp_path, "few")))
    ForestClassifier(n_trees=4, random_state=0).fit(x, rng.integers(0, 2, 3000))
    many = ForestClassifier(n_trees=4, random_state=0)
    with pytest.raises(MemoryError, match=r"the forest of 300 classes would take about .* "
                       r"\(n_trees\), larger leaves \(min_node_size\)"):
        many.fit(x, np.arange(3000) % 300)
    assert not hasattr(many, "classes_")


@pytest.mark.parametrize("make, saver", [(ForestRegressor, "_save_regression"),
                                         (ForestClassifier, "_save_classification")])
def test_running_out_of_memory_while_saving_says_so(make, saver, monkeypatch, tmp_path):
    from velmoraine import _core

    model = make(n_trees=2, random_state=0).fit(np.arange(20.0).reshape(10, 2), [1, 2] * 5)

    def exhausted(*args):
        raise MemoryError

    monkeypatch.setattr(_core, saver, exhausted)
    with pytest.raises(MemoryError, match="not enough memory to save the model of 2 trees to "
                       f".*{tmp_path.name}.m.vlm: an allocation failed"):
        model.save(tmp_path / "m.vlm")


def test_explain_adds_up_to_the_predictions(frame):
    model = ForestRegressor(n_trees=8, random_state=2).fit(frame, target(frame))
    predicted, bias, contributions = model.explain(frame.head(50))
    assert contributions.shape == (50, frame.shape[1])
    np.testing.assert_allclose(bias + contributions.sum(axis=1), predicted, atol=1e-3)
    np.testing.assert_allclose(predicted, model.predict(frame.head(50)), rtol=1e-6)
    encoded = model.explain(frame.head(50), encoded=True)[2]
    assert encoded.shape == (50, len(model.encoded_feature_names_))


@pytest.mark.parametrize("labels", [
    np.array(["no", "yes"], dtype=object),
    np.array([3, -7]),
    np.array([False, True]),
    np.array([1.0, 2.0]),
])
def test_class_labels_keep_their_type_through_a_model_file(labels, frame, tmp_path):
    y = labels[(target(frame) > 2).astype(int)]
    model = ForestClassifier(n_trees=8, random_state=0).fit(frame, y)
    path = tmp_path / "model.vlm"
    model.save(path)
    loaded = velmoraine.load(path)
    assert isinstance(loaded, ForestClassifier)
    assert loaded.classes_.tolist() == sorted(labels.tolist())
    assert [type(label) for label in loaded.classes_.tolist()] == [type(label) for label in
                                                                  labels.tolist()]
    np.testing.assert_array_equal(loaded.predict(frame), model.predict(frame))
    np.testing.assert_array_equal(loaded.predict_proba(frame), model.predict_proba(frame))


def test_a_loaded_regressor_predicts_as_before(frame, tmp_path):
    y = pd.Series(target(frame), name="goal")
    model = ForestRegressor(n_trees=9, min_node_size=4, max_features="sqrt",
                            missing_values={"i": 4}, random_state=5).fit(frame, y)
    model.save(tmp_path / "model.vlm")
    loaded = velmoraine.load(tmp_path / "model.vlm")
    assert loaded.get_params() == dict(model.get_params(), date_columns=model.date_columns_)
    assert loaded._target_name == "goal"
    np.testing.assert_array_equal(loaded.predict(frame), model.predict(frame))
    np.testing.assert_array_equal(loaded.feature_importances_, model.feature_importances_)


def test_missing_values_and_declared_markers():
    rows = 400
    rng = np.random.default_rng(3)
    x = rng.normal(size=rows)
    marked = np.where(rng.random(rows) < 0.3, -999.0, x)
    table = pa.table({
        "nan": np.where(marked == -999.0, np.nan, x),
        "null": pa.array(x, mask=marked == -999.0),
        "marked": marked,
    })
    y = x * 3
    declared = ForestRegressor(n_trees=6, random_state=0,
                               missing_values={"marked": -999.0}).fit(table, y)
    np.testing.assert_array_equal(
        declared.predict(table.select(["nan", "null", "nan"]).rename_columns(table.column_names)),
        declared.predict(table))
    # Without the marker, -999 is a number far below the rest, a value of its own.
    plain = ForestRegressor(n_trees=6, random_state=0).fit(table, y)
    assert "marked_na" in declared.encoded_feature_names_
    assert "marked_na" not in plain.encoded_feature_names_
    assert not np.array_equal(plain.predict(table), declared.predict(table))


def test_one_hot_groups_and_given_date_columns():
    rows = 600
    rng = np.random.default_rng(4)
    colour = rng.integers(0, 3, rows)
    frame = pd.DataFrame({f"is_{name}": colour == k for k, name in
                          enumerate(["red", "green", "blue"])})
    frame["stamp"] = pd.Series(pd.date_range("2021-01-01", periods=rows, freq="D")).astype(str)
    y = colour * 10.0
    grouped = ForestRegressor(n_trees=6, random_state=0, date_columns={"stamp": "%Y-%m-%d"},
                              one_hot_groups={"colour": ["is_red", "is_green", "is_blue"]})
    grouped.fit(frame, y)
    assert grouped.score(frame, y) > 0.99
    shares = grouped.feature_importances_[:3]
    np.testing.assert_allclose(shares, shares[0])
    assert grouped.date_columns_ == {"stamp": "%Y-%m-%d"}
    undated = ForestRegressor(n_trees=6, random_state=0, date_columns=[]).fit(frame, y)
    assert undated.date_columns_ == {}


@pytest.mark.parametrize("make, params, X, y, error, message", [
    (ForestRegressor, {"missing_values": {"nope": 1}}, None, None, ValueError,
     'missing_values names an unknown column "nope"'),
    (ForestRegressor, {"one_hot_groups": {"g": ["a", "zz"]}}, None, None, ValueError,
     'one-hot group "g" names an unknown column "zz"'),
    (ForestRegressor, {"date_columns": ["a"]}, None, None, ValueError,
     'column "a" does not hold dates'),
    (ForestRegressor, {"date_columns": "a"}, None, None, TypeError, "not a str"),
    (ForestRegressor, {"max_features": "log10"}, None, None, ValueError,
     'max_features must be "sqrt", "log2", None, a count or a fraction'),
    (ForestRegressor, {"max_features": 0}, None, None, ValueError,
     "max_features as a count must be at least 1"),
    (ForestRegressor, {"min_node_size": 1}, None, None, ValueError,
     "min_node_size must be at least 2"),
    (ForestRegressor, {"random_state": -1}, None, None, ValueError, "random_state"),
    (ForestRegressor, {}, None, [1.0, np.inf, 0, 0], ValueError,
     "targets must all be finite"),
    (ForestRegressor, {}, None, [1.0, 2.0], ValueError, "X has 4 rows but y has 2 values"),
    (ForestClassifier, {}, None, [0.5, 0.25, 1.0, 2.0], ValueError, "continuous"),
    (ForestClassifier, {}, None, np.array([0.5, 0.25, 1.0, 2.0], dtype=object), ValueError,
     "Unknown label type: continuous"),
    (ForestClassifier, {}, None, pd.Series([1, np.float32(0.5), 1, 2], dtype=object),
     ValueError, "Unknown label type: continuous"),
    (ForestClassifier, {}, None, ["a", None, "b", "a"], ValueError, "must not be missing"),
    (ForestClassifier, {}, None, pd.Series(["a", None, "b", "a"], dtype="string"), ValueError,
     "^class labels must not be missing$"),
    (ForestClassifier, {}, None, pd.Series(["a", None, "b", "a"], dtype="string[pyarrow]"),
     ValueError, "^class labels must not be missing$"),
    (ForestClassifier, {}, None, ["a", "a", "a", "a"], ValueError, "one class"),
    (ForestRegressor, {}, np.zeros(4), None, ValueError, "Reshape your data"),
    (ForestClassifier, {}, pd.DataFrame({"a": []}), [], ValueError,
     "X must contain at least one row"),
    (ForestRegressor, {}, pd.DataFrame(index=range(4)), None, ValueError,
     r"0 feature\(s\) \(shape=\(4, 0\)\)"),
    (ForestRegressor, {}, pa.Table.from_arrays([pa.array([1.0] * 4)] * 2, names=["a", "a"]),
     None, ValueError, 'column names must be unique: "a" appears more than once'),
    (ForestRegressor, {}, pd.DataFrame({"a": [1, "x", 2.5, None]}), None, TypeError,
     "could not read the frame: Could not convert 'x'"),
    (ForestRegressor, {}, pa.table({"a": [[1], [2], [3], [4]]}), None, ValueError,
     "unsupported"),
    (ForestRegressor, {}, np.array([[1 + 2j], [2], [3], [4]]), None, ValueError,
     'Complex data not supported: column "x0" holds complex numbers'),
    (ForestRegressor, {}, pd.DataFrame({"a": [1.0, 2, 3, 4], "z": np.arange(4) * 1j}), None,
     ValueError, 'Complex data not supported: column "z" holds complex numbers'),
    (ForestRegressor, {}, np.array([[1, "p"], [2, 3j], [3, "q"], [4, "p"]], dtype=object),
     None, ValueError, 'Complex data not supported: column "x1" holds complex numbers'),
])
def test_fit_errors(make, params, X, y, error, message):
    X = pa.table({"a": [1.0, 2.0, 3.0, 4.0], "b": ["p", "q", "p", "q"]}) if X is None else X
    y = [1, 2, 1, 2] if y is None else y
    with pytest.raises(error, match=message):
        make(**params).fit(X, y)


@pytest.mark.parametrize("make", [ForestRegressor, ForestClassifier])
@pytest.mark.parametrize("params, error, message", [
    ({"min_node_size": 1}, ValueError, "min_node_size must be at least 2"),
    ({"cutoff_divisor": 0.0}, ValueError, "cutoff_divisor must be finite and greater than zero"),
    ({"max_features": 1.5}, ValueError, "max_features fraction must be finite and in"),
    ({"oob": "yes"}, TypeError, "^oob must be True or False, got 'yes'$"),
    ({"n_trees": -3}, ValueError, "^n_trees must be at least 1, got -3$"),
])
def test_settings_fail_before_the_table_is_read(make, params, error, message):
    # The list column cannot be encoded: a settings error must come first.
    table = pa.table({"a": [1.0, 2.0, 3.0, 4.0], "bad": [[1], [2], [3], [4]]})
    with pytest.raises(error, match=message):
        make(**params).fit(table, [1, 2, 1, 2])


# One value of the wrong type for every setting; a setting that only one estimator has is
# given to that one.
WRONG_TYPES = [
    ("n_trees", 2.5), ("n_trees", True), ("min_node_size", 8.0), ("max_depth", "3"),
    ("bootstrap_fraction", "0.5"), ("bootstrap_fraction", True), ("bootstrap_max", 2.5),
    ("replacement", "yes"), ("max_node_samples", 320.0), ("split_prior_rows", "1"),
    ("class_weight_power", "0.5"), ("class_weight", 3), ("cutoff_divisor", [10]),
    ("random_splitter", 1), ("max_features", [1]), ("random_state", 1.5),
    ("random_state", "0"), ("random_state", True), ("oob", 1), ("warm_start", "no"),
    ("max_dummy_cardinality", 1.0), ("max_levels", 16.0), ("allow_new_missing", "yes"),
    ("missing_values", 3), ("date_columns", 3), ("one_hot_groups", ["a"]), ("n_jobs", 1.5),
    ("verbose", "x"),
]


def maker_of(name):
    return ForestRegressor if name == "split_prior_rows" else ForestClassifier


@pytest.mark.parametrize("name, value", WRONG_TYPES)
def test_a_setting_of_the_wrong_type_is_a_type_error_naming_it(name, value):
    assert name in maker_of(name)().get_params()
    table = pa.table({"a": [1.0, 2.0, 3.0, 4.0], "bad": [[1], [2], [3], [4]]})
    with pytest.raises(TypeError) as raised:
        maker_of(name)(**{name: value}).fit(table, [1, 2, 1, 2])
    assert str(raised.value).startswith(f"{name} must ")


def test_the_type_errors_say_what_is_accepted_and_what_was_given():
    assert {name for name, _ in WRONG_TYPES} >= (set(ForestRegressor().get_params()) |
                                                 set(ForestClassifier().get_params()))
    x, y = np.arange(8.0).reshape(4, 2), [1, 2, 1, 2]
    for params, message in [
        ({"n_trees": 2.5}, "n_trees must be None or an integer, got 2.5"),
        ({"random_state": "0"}, "random_state must be None, an integer from 0 to 2^64-1, or a "
                                "NumPy random generator, got '0'"),
        ({"verbose": "x"}, "verbose must be an integer, got 'x'"),
        ({"oob": 1}, "oob must be True or False, got 1"),
        ({"replacement": "yes"}, "replacement must be None, True or False, got 'yes'"),
        ({"cutoff_divisor": "1"}, "cutoff_divisor must be a number, got '1'"),
        ({"n_jobs": 1.5}, "n_jobs must be None, -1 or a positive integer, got 1.5"),
    ]:
        with pytest.raises(TypeError) as raised:
            ForestRegressor(**params).fit(x, y)
        assert str(raised.value) == message


@pytest.mark.parametrize("make", [ForestRegressor, ForestClassifier])
@pytest.mark.parametrize("params, message", [
    ({"n_trees": -1}, "n_trees must be at least 1, got -1"),
    ({"n_trees": 0}, "n_trees must be at least 1, got 0"),
    ({"n_trees": 2**64}, "n_trees must be at most 2^64-1, got 18446744073709551616"),
    ({"min_node_size": -8}, "min_node_size must be at least 2, got -8"),
    ({"max_depth": -1}, "max_depth must be at least 1, got -1"),
    ({"bootstrap_max": -40000}, "bootstrap_max must be at least 1, got -40000"),
    ({"max_node_samples": -2}, "max_node_samples must be at least 2, got -2"),
    ({"max_node_samples": 2**70}, "max_node_samples must be at most 2^64-1, got "
                                  "1180591620717411303424"),
    ({"max_dummy_cardinality": -1}, "max_dummy_cardinality must be at least 1, got -1"),
    ({"max_levels": -1}, "max_levels must be at least 2, got -1"),
    ({"random_state": -1}, "random_state must be None, an integer from 0 to 2^64-1, or a "
                           "NumPy random generator, got -1"),
    ({"random_state": 2**64}, "random_state must be None, an integer from 0 to 2^64-1, or a "
                              "NumPy random generator, got 18446744073709551616"),
    ({"n_jobs": -3}, "n_jobs must be None, -1 or a positive integer, got -3"),
])
def test_a_count_out_of_range_is_a_value_error_naming_it(make, params, message):
    table = pa.table({"a": [1.0, 2.0, 3.0, 4.0], "bad": [[1], [2], [3], [4]]})
    with pytest.raises(ValueError) as raised:
        make(**params).fit(table, [1, 2, 1, 2])
    assert str(raised.value) == message


@pytest.mark.parametrize("make", [ForestRegressor, ForestClassifier])
@pytest.mark.parametrize("name, value, ours", [
    ("n_estimators", 100, "n_trees"),
    ("oob_score", True, "oob"),
    ("min_samples_split", 2, "min_node_size"),
    ("bootstrap", True, "replacement"),
    ("max_samples", 0.5, "bootstrap_fraction (a share of the rows) or bootstrap_max (a count "
                         "of rows)"),
])
def test_scikit_learns_names_say_velmoraines(make, name, value, ours):
    message = f"^{re.escape(name)} is scikit-learn's name: velmoraine calls it {re.escape(ours)}$"
    with pytest.raises(TypeError, match=message):
        make(**{name: value})
    with pytest.raises(TypeError, match=message):
        make(n_trees=3, **{name: value})
    model = make(n_trees=3)
    with pytest.raises(TypeError, match=message):
        model.set_params(min_node_size=4, **{name: value})
    # Nothing was set, and a name that is nobody's stays scikit-learn's ValueError.
    assert model.get_params()["min_node_size"] != 4 and not hasattr(model, name)
    with pytest.raises(ValueError, match="Invalid parameter 'n_trees_'"):
        model.set_params(n_trees_=3)


@pytest.mark.parametrize("make, y, params, sample_weight", [
    (ForestRegressor, np.arange(9.0), {}, None),
    (ForestRegressor, np.r_[np.arange(8.0), np.inf], {}, np.ones(10)),
    (ForestClassifier, ["a"] * 9, {}, None),
    (ForestClassifier, ["a", "b"] * 4 + ["a"], {"class_weight": {"a": 2.0}}, np.ones(10)),
    (ForestClassifier, ["a", "b"] * 4 + ["a"], {"class_weight": "balanced"}, None),
    (ForestClassifier, [0.5] * 9, {}, None),
])
def test_a_target_shorter_than_x_is_a_length_error(make, y, params, sample_weight):
    x = np.arange(20.0).reshape(10, 2)
    with pytest.raises(ValueError, match="^X has 10 rows but y has 9 values$"):
        make(n_trees=2, **params).fit(x, y, sample_weight=sample_weight)


@pytest.mark.parametrize("make, y", [(ForestRegressor, np.arange(10.0)),
                                     (ForestClassifier, ["a", "b"] * 5)])
def test_a_score_of_a_short_target_is_a_length_error(make, y):
    x = np.arange(20.0).reshape(10, 2)
    model = make(n_trees=2, random_state=0).fit(x, y)
    with pytest.raises(ValueError, match="^X has 10 rows but y has 9 values$"):
        model.score(x, y[:9])


@pytest.mark.parametrize("make, labels", [
    (ForestRegressor, lambda frame: target(frame)),
    (ForestClassifier, lambda frame: target(frame) > 3.0),
])
def test_progress_and_verbose_report_the_fit_and_leave_the_model_as_it_was(
        make, labels, frame, tmp_path, capsys):
    seen = []
    plain = make(n_trees=120, random_state=3).fit(frame, labels(frame))
    watched = make(n_trees=120, random_state=3, verbose=1).fit(
        frame, labels(frame), progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (120, 120) and {total for _, total in seen} == {120}
    last = capsys.readouterr().err.splitlines()[-1]
    assert last.startswith("velmoraine: 120/120 trees, ") and last.endswith(" s")
    assert watched.get_params()["verbose"] == 1
    plain.save(tmp_path / "plain.vlm")
    watched.save(tmp_path / "watched.vlm")
    assert (tmp_path / "plain.vlm").read_bytes() == (tmp_path / "watched.vlm").read_bytes()


def test_what_progress_raises_reaches_the_caller_and_leaves_the_estimator_unfitted(frame):
    class Stop(Exception):
        pass

    def progress(done, total):
        raise Stop(done)

    model = ForestRegressor(n_trees=5, random_state=1)
    with pytest.raises(Stop):
        model.fit(frame, target(frame), progress=progress)
    assert not model.__sklearn_is_fitted__()


def test_all_missing_columns_are_accepted_and_carry_nothing():
    frame = pd.DataFrame({"empty": [None] * 6, "x": [1.0, 2, 3, 4, 5, 6]})
    for data in (frame, pl.from_pandas(frame)):
        model = ForestRegressor(n_trees=3, min_node_size=2, random_state=0).fit(data, frame.x)
        assert model.encoded_feature_names_ == ["x"]
        assert model.feature_importances_.tolist() == [0.0, 1.0]
        np.testing.assert_allclose(model.predict(frame.assign(empty=[1.0] * 6)),
                                   model.predict(data))


ORDERED = "X's columns must be those seen at fit, in the same order: "


@pytest.mark.parametrize("columns, difference", [
    (["a", "b", "c"], 'missing "d"'),
    (["a", "b", "c", "d", 'e"1'], r'extra "e\\"1"'),
    (["b", "a", "c", "d"], r'out of order "b", "a" \(at fit "a", "b"\)'),
    (["a", "c", "d", "b"], r'out of order "c", "d", "b" \(at fit "b", "c", "d"\)'),
    (["d", "z", "b", "a"], r'missing "c"; extra "z"; out of order "d", "a" \(at fit "a", "d"\)'),
    ([f"e{i}" for i in range(12)] + ["a", "b", "c", "d"],
     r'extra "e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9" and 2 more'),
])
@pytest.mark.parametrize("make", [ForestRegressor, ForestClassifier])
def test_a_frame_is_predicted_by_the_columns_of_fit_in_their_order(make, columns, difference,
                                                                   tmp_path):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(60, 4)), columns=list("abcd"))
    y = frame.a.to_numpy() if make is ForestRegressor else np.where(frame.a > 0, "up", "down")
    model = make(n_trees=3, random_state=0).fit(frame, y)
    given = frame.assign(**{name: 1.0 for name in columns if name not in frame})
    methods = ["predict", "apply", "predict_trees", "explain"]
    if make is ForestClassifier:
        methods += ["predict_proba", "predict_log_proba"]
    for data in (given[columns], pa.Table.from_pandas(given[columns], preserve_index=False)):
        for method in methods:
            with pytest.raises(ValueError, match="^" + ORDERED + difference + "$"):
                getattr(model, method)(data)
        with pytest.raises(ValueError, match=ORDERED + difference):
            model.score(data, y)
    # A file is read by name: its extra columns are left alone, in any order.
    expected = model.predict(frame)
    for output in ("out.csv", "out.parquet"):
        given.iloc[:, ::-1].to_csv(tmp_path / "in.csv", index=False)
        model.predict_file(tmp_path / "in.csv", tmp_path / output)
        written = (pd.read_csv if output.endswith("csv") else pd.read_parquet)(tmp_path / output)
        if make is ForestRegressor:
            np.testing.assert_allclose(written.prediction, expected, rtol=1e-6)
        else:
            np.testing.assert_array_equal(written.prediction, expected)


def test_prediction_columns_are_checked():
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": [4.0, 3.0, 2.0, 1.0]})
    model = ForestRegressor(n_trees=3, random_state=0).fit(frame, [1.0, 2.0, 3.0, 4.0])
    with pytest.raises(ValueError, match=ORDERED + 'out of order "b", "a"'):
        model.predict(frame[["b", "a"]])
    with pytest.raises(ValueError, match=ORDERED + 'missing "b"'):
        model.predict(frame[["a"]])
    with pytest.raises(ValueError, match="X has 1 features, but ForestRegressor is expecting 2"):
        model.predict(frame[["a"]].to_numpy())
    with pytest.warns(UserWarning, match="does not have valid feature names"):
        by_position = model.predict(frame.to_numpy())
    np.testing.assert_array_equal(by_position, model.predict(frame))


def test_file_prediction_and_pickling(frame, tmp_path):
    labels = np.where(target(frame) > 2, "high", "low")
    # pandas writes timestamps with a space where Arrow's text has a "T": leave them out.
    frame = frame.drop(columns=["when"])
    model = ForestClassifier(n_trees=6, random_state=0).fit(frame, labels)
    source = tmp_path / "rows.csv"
    frame.to_csv(source, index=False)
    model.predict_file(source, tmp_path / "labels.csv")
    model.predict_file(source, tmp_path / "proba.csv", batch_size=100, proba=True)
    written = pd.read_csv(tmp_path / "labels.csv")
    np.testing.assert_array_equal(written["prediction"], model.predict(frame))
    assert list(pd.read_csv(tmp_path / "proba.csv").columns) == ["proba_high", "proba_low"]
    copy = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(copy.predict_proba(frame), model.predict_proba(frame))
    regressor = ForestRegressor(n_trees=3, random_state=0).fit(frame, target(frame))
    with pytest.raises(ValueError, match="proba is only for classifiers"):
        regressor.predict_file(source, tmp_path / "x.csv", proba=True)


def test_a_failed_refit_leaves_the_model_as_it_was(frame, tmp_path):
    labels = np.where(target(frame) > 2, "high", "low")
    model = ForestClassifier(n_trees=4, random_state=0).fit(frame, labels)
    before = model_bytes(model, tmp_path, "before")
    with pytest.raises(ValueError, match="min_node_size"):
        model.set_params(min_node_size=1).fit(frame, np.arange(len(frame)) % 3)
    model.set_params(min_node_size=8)
    assert model_bytes(model, tmp_path, "after") == before
    assert model.classes_.tolist() == ["high", "low"]


@pytest.mark.skipif(shutil.which(os.environ.get("CMAKE") or "cmake") is None,
                    reason="needs CMake and a C++ compiler")
def test_a_compiled_model_predicts_a_pandas_csv_as_the_estimator(frame, tmp_path):
    frame = frame.drop(columns=["when"])
    labels = np.where(target(frame) > 2, "high", "low")
    model = ForestClassifier(n_trees=5, random_state=0).fit(frame, labels)
    model.compile(tmp_path / "predictor")
    frame.to_csv(tmp_path / "rows.csv", index=False)
    subprocess.run([tmp_path / "predictor", tmp_path / "rows.csv", tmp_path / "out.csv"],
                   check=True)
    written = pd.read_csv(tmp_path / "out.csv")
    np.testing.assert_array_equal(written["prediction"], model.predict(frame))


def test_unfitted_estimators_refuse_to_predict(tmp_path):
    for method in ("predict", "save", "explain"):
        with pytest.raises(ValueError, match="is not fitted yet"):
            getattr(ForestRegressor(), method)(tmp_path / "x")


def test_scikit_learn_loads_with_the_estimators_only():
    script = """
import sys
import velmoraine
assert "sklearn" not in sys.modules
from sklearn.base import BaseEstimator
assert issubclass(velmoraine.ForestRegressor, BaseEstimator)
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.stdout.strip() == "ok", done.stderr


def test_works_without_scikit_learn():
    script = """
import sys
sys.modules["sklearn"] = None
import numpy as np, velmoraine
from velmoraine import ForestClassifier
model = ForestClassifier(n_trees=4, random_state=0)
assert repr(model) == "ForestClassifier(n_trees=4, random_state=0)", repr(model)
assert model.set_params(min_node_size=3).get_params()["min_node_size"] == 3
model.fit(np.arange(20.0).reshape(10, 2), ["a"] * 5 + ["b"] * 5)
assert set(model.predict(np.arange(20.0).reshape(10, 2))) <= {"a", "b"}
try:
    ForestClassifier().predict(np.zeros((1, 2)))
except ValueError as error:
    assert "not fitted" in str(error)
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.stdout.strip() == "ok", done.stderr
