"""Properties that every forest must have, whatever the table and the settings, checked on
small random tables against slow computations written out here: what each leaf holds, how
the predictions add up, that files, target offsets, threads, input kinds, warm starts and
model files change nothing that they should not.

A table is drawn as a description (`Table`: its rows, its columns' kinds, a seed) and made
whole from it, so that a failing example shrinks to a short description that an
``@example`` replays.
"""

from __future__ import annotations

import dataclasses
import os
import pickle
import tempfile
from collections.abc import Callable
from typing import Any

from hypothesis import example, given, note, strategies as st
import numpy as np
import pytest
from numpy.typing import NDArray
import pandas as pd
import polars as pl
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.feather as feather
import pyarrow.parquet as parquet

import velmoraine
from velmoraine._cli import main

WORDS = ("alder", "birch", "cedar", "damson", "elm", "fir", "gean", "hazel", "ilex",
         "juniper", "kaki", "larch")
LABELS = ("ash", "beech", "cherry", "hazel")
SENTINEL = -999
START = pd.Timestamp("2019-03-01")

# --- tables ----------------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Column:
    """One column: its kind, how many distinct values it takes (where the kind has a choice)
    and the share of its entries that are missing."""

    kind: str
    distinct: int = 4
    missing: float = 0.0


@dataclasses.dataclass(frozen=True)
class Table:
    """A table of `rows` rows: `columns`, then a one-hot group of `one_hot` indicator columns
    (none for 0); `classes` 0 gives numeric targets, more gives that many class labels."""

    rows: int
    columns: tuple[Column, ...]
    one_hot: int = 0
    classes: int = 0
    seed: int = 0


def _ties(rng: np.random.Generator, n: int, distinct: int) -> tuple[Any, NDArray[Any]]:
    codes = rng.integers(0, distinct, n)
    return codes / 4 - 1, codes


def _many(rng: np.random.Generator, n: int, distinct: int) -> tuple[Any, NDArray[Any]]:
    # Exact in float32, so that every reader and every file gives the same 32-bit value.
    values = (rng.normal(0, 100, n).astype(np.float32)).astype(np.float64)
    return values, np.argsort(np.argsort(values))


def _integers(rng: np.random.Generator, n: int, distinct: int) -> tuple[Any, NDArray[Any]]:
    codes = rng.integers(0, 5 * distinct, n)
    return pd.array(codes, dtype="Int64"), codes


def _texts(rng: np.random.Generator, n: int, distinct: int) -> tuple[Any, NDArray[Any]]:
    codes = rng.integers(0, distinct, n)
    return np.array(WORDS, dtype=object)[codes], codes


def _categories(rng: np.random.Generator, n: int, distinct: int) -> tuple[Any, NDArray[Any]]:
    codes = rng.integers(0, distinct, n)
    # The dictionary in another order than the words' and with one category never used.
    categories = list(reversed(WORDS[:distinct])) + ["zelkova"]
    return pd.Categorical(np.array(WORDS)[codes], categories=categories), codes


def _booleans(rng: np.random.Generator, n: int, distinct: int) -> tuple[Any, NDArray[Any]]:
    codes = (rng.random(n) < 0.4).astype(np.int64)
    return pd.array(codes.astype(bool), dtype="boolean"), codes


def _date_texts(rng: np.random.Generator, n: int, distinct: int) -> tuple[Any, NDArray[Any]]:
    days = rng.integers(0, 40 * distinct, n)
    dates = START + pd.to_timedelta(days, "D")
    return dates.strftime("%Y-%m-%d").to_numpy().astype(object), days


def _timestamps(rng: np.random.Generator, n: int, distinct: int) -> tuple[Any, NDArray[Any]]:
    hours = rng.integers(0, 900 * distinct, n)
    return (START + pd.to_timedelta(hours, "h")).to_numpy(), hours


# Each kind: (values and a code per row that the targets follow).
MAKERS: dict[str, Callable[[np.random.Generator, int, int], tuple[Any, NDArray[Any]]]] = {
    "ties": _ties, "many": _many, "integers": _integers, "texts": _texts,
    "categories": _categories, "booleans": _booleans, "date texts": _date_texts,
    "timestamps": _timestamps,
    # Numbers whose missing entries are SENTINEL, declared through missing_values.
    "sentinel": _ties,
}
NUMERIC_KINDS = ("ties", "many")


def _with_gaps(kind: str, values: Any, gaps: NDArray[np.bool_]) -> Any:
    if not gaps.any():
        return values
    if kind == "sentinel":
        return np.where(gaps, SENTINEL, values)
    if kind in ("ties", "many"):
        return np.where(gaps, np.nan, values)
    if kind in ("texts", "date texts"):
        return np.where(gaps, None, values)
    series = pd.Series(values)
    series[gaps] = None
    return series.to_numpy() if kind == "timestamps" else series.array


@dataclasses.dataclass
class Problem:
    """A table made whole: the frame, the options that it needs (one-hot groups, declared
    markers) and the targets."""

    X: pd.DataFrame
    options: dict[str, Any]
    y: NDArray[Any]

    def weights(self, kind: str | None) -> NDArray[np.float64] | None:
        """Sample weights: None, "varied" (all positive) or "zeros" (every third row 0)."""
        if kind is None:
            return None
        n = len(self.y)
        weights = 0.5 + (np.arange(n) * 7919 % 13) / 4
        if kind == "zeros":
            weights[::3] = 0.0
        return weights


def make(table: Table) -> Problem:
    """The frame, options and targets that `table` describes. Numeric targets are multiples
    of 1/8 below 16 in size, so that their sums are exact in float32; class labels are words
    of LABELS, every class in the first rows."""
    rng = np.random.default_rng(table.seed)
    n = table.rows
    columns: dict[str, Any] = {}
    signal = np.zeros(n)
    markers = {}
    for j, column in enumerate(table.columns):
        name = f"{column.kind.replace(' ', '_')}{j}"
        values, codes = MAKERS[column.kind](rng, n, column.distinct)
        gaps = rng.random(n) < column.missing
        columns[name] = _with_gaps(column.kind, values, gaps)
        signal += np.where(gaps, 0.5, codes / max(codes.max(), 1))
        if column.kind == "sentinel":
            markers[name] = SENTINEL
    options: dict[str, Any] = {}
    if table.one_hot:
        hot = rng.integers(0, table.one_hot, n)
        members = [f"hot_{WORDS[k]}" for k in range(table.one_hot)]
        for k, member in enumerate(members):
            columns[member] = (hot == k).astype(np.int64)
        signal += hot / max(table.one_hot - 1, 1)
        options["one_hot_groups"] = {"hot": members}
    if markers:
        options["missing_values"] = markers
    signal /= max(len(table.columns) + bool(table.one_hot), 1)
    noise = rng.normal(0, 0.3, n)
    if table.classes:
        labels = np.clip((table.classes * (signal + noise)).astype(np.int64), 0,
                         table.classes - 1)
        labels[:table.classes] = np.arange(table.classes)
        y = np.array(LABELS, dtype=object)[labels]
    else:
        y = np.clip(np.round(8 * (8 * signal + 4 * noise)) / 8, -16, 16)
    return Problem(pd.DataFrame(columns), options, y)


ALL_KINDS = tuple(MAKERS)


def columns(kinds: tuple[str, ...] = ALL_KINDS, missing: bool = True
            ) -> st.SearchStrategy[Column]:
    return st.builds(Column, kind=st.sampled_from(kinds), distinct=st.integers(2, 12),
                     missing=st.sampled_from([0.0, 0.1, 0.5]) if missing else st.just(0.0))


def tables(kinds: tuple[str, ...] = ALL_KINDS, classes: tuple[int, ...] = (0, 2, 3, 4),
           one_hot: bool = True, missing: bool = True) -> st.SearchStrategy[Table]:
    return st.builds(
        Table, rows=st.integers(20, 300),
        columns=st.lists(columns(kinds, missing), min_size=1, max_size=5).map(tuple),
        one_hot=st.sampled_from([0, 2, 3, 4]) if one_hot else st.just(0),
        classes=st.sampled_from(classes), seed=st.integers(0, 2**32 - 1))


def ties(*distinct: int, missing: float = 0.0) -> tuple[Column, ...]:
    """Columns of ties with these numbers of distinct values."""
    return tuple(Column("ties", count, missing) for count in distinct)


# --- settings --------------------------------------------------------------------------------

# The sampling under which every row of positive weight is in every tree's bag exactly once.
EVERY_ROW_ONCE = dict(replacement=False, bootstrap_fraction=1.0, bootstrap_max=None)


def forest_params(every_row_once: bool = False, top_seed: int = 2**63 - 1
                  ) -> st.SearchStrategy[dict[str, Any]]:
    """Settings of either estimator; those of the other kind are dropped at the fit. Seeds
    of 2^63 and above, as valid as the others, are drawn only where `top_seed` allows them,
    so that the tests of other properties get past the saving of such a seed."""
    params: dict[str, st.SearchStrategy[Any]] = dict(
        n_trees=st.integers(1, 4),
        random_state=st.integers(0, top_seed),
        min_node_size=st.integers(2, 24),
        max_depth=st.none() | st.integers(1, 8),
        max_levels=st.sampled_from([2, 3, 5, 16, 4096, None]),
        max_features=(st.sampled_from([None, "sqrt", "log2"]) | st.integers(1, 6)
                      | st.floats(0.05, 1.0)),
        max_node_samples=st.sampled_from([2, 7, 320]),
        random_splitter=st.booleans(),
        cutoff_divisor=st.sampled_from([0.5, 10.0]),
        max_dummy_cardinality=st.sampled_from([1, 3, 8]),
        split_prior_rows=st.sampled_from([0.0, 3.0, 20.0]),
        class_weight_power=st.sampled_from([0.0, 0.75, 1.0]),
        class_weight=st.sampled_from([None, "balanced", {"ash": 0.0}, {"beech": 3.0}]),
        oob=st.booleans(),
    )
    if every_row_once:
        params.update({name: st.just(value) for name, value in EVERY_ROW_ONCE.items()})
    else:
        params.update(replacement=st.none() | st.booleans(),
                      bootstrap_fraction=st.none() | st.floats(0.1, 1.0),
                      bootstrap_max=st.none() | st.integers(1, 400))
    return st.fixed_dictionaries(params)


WEIGHTS = st.sampled_from([None, "varied", "zeros"])

# What every setting of forest_params shrinks to (without EVERY_ROW_ONCE's sampling).
LEAST: dict[str, Any] = dict(
    n_trees=1, random_state=0, min_node_size=2, max_depth=None, max_levels=2,
    max_features=None, max_node_samples=2, random_splitter=False, cutoff_divisor=0.5,
    max_dummy_cardinality=1, split_prior_rows=0.0, class_weight_power=0.0, class_weight=None,
    oob=False, replacement=None, bootstrap_fraction=None, bootstrap_max=None)


def least(**changes: Any) -> dict[str, Any]:
    """The settings of a shrunk counterexample: LEAST with `changes`."""
    return dict(LEAST, **changes)


REGRESSION_ONLY = ("split_prior_rows",)
CLASSIFICATION_ONLY = ("class_weight_power", "class_weight")


def estimator(problem: Problem, params: dict[str, Any], **changes: Any) -> Any:
    """The unfitted estimator of the problem's kind with `params` that apply to it."""
    classify = problem.y.dtype == object
    dropped = REGRESSION_ONLY if classify else CLASSIFICATION_ONLY
    chosen = {name: value for name, value in params.items() if name not in dropped}
    kind = velmoraine.ForestClassifier if classify else velmoraine.ForestRegressor
    return kind(**problem.options, **chosen, **changes)


def fit(problem: Problem, params: dict[str, Any], weights: str | None = None,
        X: Any = None, **changes: Any) -> Any:
    model = estimator(problem, params, **changes)
    return model.fit(problem.X if X is None else X, problem.y,
                     sample_weight=problem.weights(weights))


def drawable(model: Any, problem: Problem, weights: str | None) -> NDArray[np.bool_]:
    """The rows that a tree may draw: those of positive sample weight whose class weight
    (a mapping's; "balanced" weighs every class above 0) is positive too."""
    sample_weight = problem.weights(weights)
    rows = np.ones(len(problem.y), bool) if sample_weight is None else sample_weight > 0
    class_weight = getattr(model, "class_weight", None)
    if isinstance(class_weight, dict):
        rows &= np.array([class_weight.get(label, 1.0) > 0 for label in problem.y])
    return rows


# --- what the trees hold ---------------------------------------------------------------------


def targets(model: Any, y: NDArray[Any]) -> NDArray[np.float64]:
    """One row of outputs per target: the float32 value, or one 0/1 column per class."""
    if hasattr(model, "classes_"):
        return (y[:, None] == model.classes_[None, :]).astype(np.float64)
    return y.astype(np.float32).astype(np.float64)[:, None]


def tree_outputs(model: Any, X: Any) -> NDArray[np.float64]:
    """Each tree's output for each row: rows by trees by outputs."""
    per_tree = model.predict_trees(X).astype(np.float64)
    return per_tree[:, :, None] if per_tree.ndim == 2 else per_tree


def rounding(values: NDArray[np.float64]) -> float:
    """One unit in the last place of float32 at the size of the largest of `values`."""
    return float(np.spacing(np.float32(max(float(np.abs(values).max(initial=0.0)), 1.0))))


def leaves_off_their_rows(model: Any, X: Any, y: NDArray[Any], in_bag: NDArray[np.bool_],
                          trees: range | None = None) -> list[str]:
    """The leaves (of `trees`, all by default) whose value is not the mean output of the
    in-bag rows that the prediction path sends to them, described; computed row by row in
    float64."""
    leaves, outputs, truth = model.apply(X), tree_outputs(model, X), targets(model, y)
    wrong = []
    for tree in trees or range(leaves.shape[1]):
        for leaf in np.unique(leaves[:, tree]):
            reached = leaves[:, tree] == leaf
            held = outputs[reached, tree]
            if not (held == held[0]).all():
                wrong.append(f"tree {tree} leaf {leaf}: its rows get different values")
            bag = reached & in_bag
            if not bag.any():
                wrong.append(f"tree {tree} leaf {leaf}: reached by {reached.sum()} rows, "
                             "none of them in bag")
                continue
            mean = truth[bag].mean(axis=0)
            if np.abs(held[0] - mean).max() > rounding(truth[bag]):
                wrong.append(f"tree {tree} leaf {leaf}: holds {held[0]}, the mean of its "
                             f"{bag.sum()} in-bag rows (of {reached.sum()}) is {mean}")
    return wrong


@given(table=tables(), params=forest_params(every_row_once=True), weights=WEIGHTS)
# A column of 5 values cut into 3 levels: a split on a level sends its rows one way in
# training and, at prediction, only those of the level's largest value.
@example(table=Table(20, ties(2, 5), seed=16),
         params=least(max_levels=3, **EVERY_ROW_ONCE), weights=None)
@example(table=Table(20, (Column("many"),), classes=2),
         params=least(max_levels=3, max_node_samples=320, **EVERY_ROW_ONCE), weights=None)
@example(table=Table(20, ties(2), classes=2),
         params=least(max_node_samples=320, **EVERY_ROW_ONCE), weights=None)
def test_leaves_hold_the_mean_of_their_in_bag_rows(table: Table, params: dict[str, Any],
                                                   weights: str | None) -> None:
    """Without replacement, on all the rows, every row of positive weight is in every tree's
    bag once: each leaf holds the mean target (the class shares) of those of them that
    `apply` sends to it; where the evaluation window takes in every row, a regressor's
    `explain` bias, the root's value, is the mean of them all. A class tree keeps no row
    counts at its split nodes, whose shares are the plain mean of their children's, so a
    classifier's bias is not its rows' shares (a stump on 7 of 20 rows of one class gives the
    mean of its leaves, not 0.35 and 0.65)."""
    problem = make(table)
    model = fit(problem, params, weights)
    in_bag = drawable(model, problem, weights)
    wrong = leaves_off_their_rows(model, problem.X, problem.y, in_bag)
    assert not wrong, "\n".join(wrong[:5])
    if not table.classes and params["max_node_samples"] >= in_bag.sum():
        # The root's window holds all its rows: its value is their mean.
        truth = targets(model, problem.y)
        bias = np.atleast_1d(model.explain(problem.X.iloc[:1])[1])
        np.testing.assert_allclose(bias, truth[in_bag].mean(axis=0), rtol=0,
                                   atol=model.n_trees_ * rounding(truth))


@given(table=tables(), params=forest_params(), weights=WEIGHTS)
@example(table=Table(20, (Column("many"),)), params=least(max_levels=3, max_node_samples=7),
         weights=None)
@example(table=Table(20, (Column("many"),)), params=least(max_levels=3), weights="zeros")
def test_leaves_lie_within_the_targets_of_their_rows(table: Table, params: dict[str, Any],
                                                     weights: str | None) -> None:
    """Whatever the draw of rows, a leaf holds a mean over drawn rows that reach it: a value
    between their smallest and largest target, a class share above 0 only for a class that
    one of them has (rows of weight 0 are never drawn)."""
    problem = make(table)
    model = fit(problem, params, weights)
    may_draw = drawable(model, problem, weights)
    leaves, outputs = model.apply(problem.X), tree_outputs(model, problem.X)
    truth = targets(model, problem.y)
    for tree in range(leaves.shape[1]):
        for leaf in np.unique(leaves[:, tree]):
            reached = (leaves[:, tree] == leaf) & may_draw
            held = outputs[leaves[:, tree] == leaf, tree][0]
            assert reached.any(), f"tree {tree} leaf {leaf}: no drawable row reaches it"
            low, high = truth[reached].min(axis=0), truth[reached].max(axis=0)
            slack = rounding(truth[reached])
            assert ((low - slack <= held) & (held <= high + slack)).all(), (
                f"tree {tree} leaf {leaf}: holds {held}, its rows' targets span {low}..{high}")


@given(table=tables(), params=forest_params(), weights=WEIGHTS)
def test_the_forest_is_the_mean_of_its_trees(table: Table, params: dict[str, Any],
                                             weights: str | None) -> None:
    """`predict` (`predict_proba`) is the mean of `predict_trees`, the classifier's label
    the class of highest probability; `explain`'s bias plus its contributions, per column or
    per encoded feature, add up to the prediction."""
    problem = make(table)
    model = fit(problem, params, weights)
    X = problem.X
    outputs = tree_outputs(model, X)
    mean = outputs.mean(axis=1)
    slack = (model.n_trees_ + 1) * rounding(outputs)
    classify = hasattr(model, "classes_")
    predicted = model.predict_proba(X) if classify else model.predict(X)[:, None]
    np.testing.assert_allclose(predicted, mean, rtol=0, atol=slack)
    if classify:
        labels = model.predict(X)
        chosen = predicted[np.arange(len(X)), np.searchsorted(model.classes_, labels)]
        np.testing.assert_array_equal(chosen, predicted.max(axis=1))
    for encoded in (False, True):
        explained, bias, contributions = model.explain(X, encoded=encoded)
        np.testing.assert_allclose(np.asarray(explained).reshape(predicted.shape), mean,
                                   rtol=0, atol=slack)
        total = np.asarray(bias, np.float64) + contributions.astype(np.float64).sum(axis=1)
        np.testing.assert_allclose(total.reshape(predicted.shape), mean, rtol=0,
                                   atol=64 * rounding(outputs))


# --- files -----------------------------------------------------------------------------------

# How pandas and polars write a frame and read their file back.
WRITERS: dict[str, Callable[[pd.DataFrame, str], None]] = {
    "pandas.csv": lambda X, path: X.to_csv(path, index=False),
    "pandas.parquet": lambda X, path: X.to_parquet(path, index=False),
    "pandas.arrow": lambda X, path: X.to_feather(path),
    "polars.csv": lambda X, path: pl.from_pandas(X).write_csv(path),
    "polars.parquet": lambda X, path: pl.from_pandas(X).write_parquet(path),
    "polars.arrow": lambda X, path: pl.from_pandas(X).write_ipc(path),
}
READERS: dict[str, Callable[[str], Any]] = {
    "pandas.csv": pd.read_csv, "pandas.parquet": pd.read_parquet,
    "pandas.arrow": pd.read_feather, "polars.csv": pl.read_csv,
    "polars.parquet": pl.read_parquet, "polars.arrow": pl.read_ipc,
}


def read_predictions(path: str, names: list[str], kind: pa.DataType) -> NDArray[Any]:
    """The columns `names` of a predicted file, CSV numbers read straight into `kind`."""
    if path.endswith(".csv"):
        table = pacsv.read_csv(path, convert_options=pacsv.ConvertOptions(
            column_types={name: kind for name in names}, strings_can_be_null=False))
    elif path.endswith(".parquet"):
        table = parquet.read_table(path)
    else:
        table = feather.read_table(path)
    assert table.column_names == names
    return np.column_stack([table.column(name).to_numpy(zero_copy_only=False)
                            for name in names])


@given(table=tables(), params=forest_params(),
       output=st.sampled_from([".csv", ".arrow", ".parquet"]),
       batch_size=st.sampled_from([7, 65536]))
# polars writes a missing value of a one-column table as an empty line, which the reading of
# a CSV file into an Arrow or Parquet file skips.
@example(table=Table(20, ties(2, missing=0.1)), params=least(), output=".arrow",
         batch_size=7)
def test_files_predict_as_their_frame(table: Table, params: dict[str, Any], output: str,
                                      batch_size: int) -> None:
    """The CSV, Parquet and Arrow files that pandas and polars write of the frame predict as
    the frame does, through `predict_file` (in batches of `batch_size` rows) and through
    `velmoraine predict`; read back by the same library, they reach the same leaves."""
    problem = make(table)
    model = fit(problem, params)
    X = problem.X
    classify = hasattr(model, "classes_")
    leaves = model.apply(X)
    if classify:
        names, expected = [f"proba_{label}" for label in model.classes_], model.predict_proba(X)
        labels = model.predict(X).astype(str)[:, None]
    else:
        names, expected = ["prediction"], model.predict(X)[:, None]
    with tempfile.TemporaryDirectory() as directory:
        saved = os.path.join(directory, "model.vlm")
        model.save(saved)
        for writer, write in WRITERS.items():
            note(writer)
            path = os.path.join(directory, "input" + os.path.splitext(writer)[1])
            write(X, path)
            predicted = os.path.join(directory, "predicted" + output)
            model.predict_file(path, predicted, batch_size=batch_size, proba=classify)
            np.testing.assert_array_equal(read_predictions(predicted, names, pa.float32()),
                                          expected)
            command = os.path.join(directory, "command.csv")
            assert main(["predict", saved, path, command, "--batch-size", str(batch_size)]) == 0
            if classify:
                np.testing.assert_array_equal(
                    read_predictions(command, ["prediction"], pa.string()), labels)
            else:
                np.testing.assert_array_equal(
                    read_predictions(command, ["prediction"], pa.float32()), expected)
            back = READERS[writer](path)
            np.testing.assert_array_equal(model.apply(back), leaves)


# --- target offsets --------------------------------------------------------------------------


@given(table=tables(classes=(0,)), params=forest_params(), weights=WEIGHTS,
       offset=st.integers(-2**20, 2**20))
@example(table=Table(90, ties(2)), params=least(), weights=None, offset=23560)
@example(table=Table(300, ties(2, 5)), params=least(max_levels=None), weights=None,
         offset=10**6)
def test_a_target_offset_shifts_the_predictions(table: Table, params: dict[str, Any],
                                                weights: str | None, offset: int) -> None:
    """y and y + c grow the same trees: the same leaves, every tree's value c more. The
    targets are multiples of 1/8 below 16 and c an integer of at most 2^20, so y + c is
    exact in float32; the leaf values may differ by their rounding at the size of y + c."""
    problem = make(table)
    base = fit(problem, params, weights)
    shifted = estimator(problem, params).fit(problem.X, problem.y + offset,
                                             sample_weight=problem.weights(weights))
    np.testing.assert_array_equal(shifted.apply(problem.X), base.apply(problem.X))
    slack = rounding(np.abs(problem.y) + abs(offset)) + rounding(problem.y)
    np.testing.assert_allclose(
        shifted.predict_trees(problem.X).astype(np.float64) - offset,
        base.predict_trees(problem.X).astype(np.float64), rtol=0, atol=slack)


# --- what must not change a byte -------------------------------------------------------------


def model_bytes(model: Any) -> bytes:
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "model.vlm")
        model.save(path)
        with open(path, "rb") as file:
            return file.read()


def in_slices(X: pd.DataFrame, size: int) -> pa.Table:
    """The frame as a pyarrow table of one chunk per `size` rows, each converted on its own
    (texts and categories with a dictionary per chunk)."""
    return pa.concat_tables([pa.Table.from_pandas(X.iloc[start:start + size],
                                                  preserve_index=False)
                             for start in range(0, len(X), size)])


def polars_in_pieces(X: pd.DataFrame, size: int) -> pl.DataFrame:
    return pl.concat([pl.from_pandas(X.iloc[start:start + size])
                      for start in range(0, len(X), size)], rechunk=False)


@given(table=tables(), params=forest_params(), weights=WEIGHTS,
       chunk=st.integers(1, 64))
def test_threads_and_input_kinds_keep_the_model_bytes(table: Table, params: dict[str, Any],
                                                      weights: str | None,
                                                      chunk: int) -> None:
    """A seeded fit saves the same model file on one thread, two or all of them, from a
    pandas frame, a polars frame (whole or in pieces) and a pyarrow table or record batch
    (in one chunk or in chunks of `chunk` rows)."""
    problem = make(table)
    X = problem.X
    expected = model_bytes(fit(problem, params, weights))
    inputs = {
        "one thread": dict(n_jobs=1), "two threads": dict(n_jobs=2),
        "polars": dict(X=pl.from_pandas(X)), "polars in pieces": dict(X=polars_in_pieces(X, chunk)),
        "pyarrow": dict(X=pa.Table.from_pandas(X, preserve_index=False)),
        "record batch": dict(X=pa.RecordBatch.from_pandas(X, preserve_index=False)),
        "pyarrow in chunks": dict(X=in_slices(X, chunk)),
    }
    for name, changes in inputs.items():
        note(name)
        assert model_bytes(fit(problem, params, weights, **changes)) == expected, name


@given(table=tables(kinds=NUMERIC_KINDS, one_hot=False), params=forest_params(),
       weights=WEIGHTS, chunk=st.integers(1, 64))
def test_numeric_tables_keep_the_model_bytes_in_every_layout(
        table: Table, params: dict[str, Any], weights: str | None, chunk: int) -> None:
    """A numeric table gives one model file as a float64 or float32 matrix, in C or Fortran
    order or as a strided view, on any number of threads; and one (with its column names)
    as a pandas frame, read in place, and as a pyarrow table of chunks."""
    problem = make(table)
    matrix = problem.X.to_numpy(np.float64)
    expected = model_bytes(fit(problem, params, weights, X=matrix))
    wider = np.repeat(matrix, 2, axis=1)
    layouts = {"float32": matrix.astype(np.float32), "Fortran": np.asfortranarray(matrix),
               "strided": wider[:, ::2]}
    for name, layout in layouts.items():
        note(name)
        assert model_bytes(fit(problem, params, weights, X=layout)) == expected, name
    assert model_bytes(fit(problem, params, weights, X=matrix, n_jobs=1)) == expected
    named = model_bytes(fit(problem, params, weights))
    assert model_bytes(fit(problem, params, weights, X=in_slices(problem.X, chunk))) == named


@given(table=tables(), params=forest_params(), weights=WEIGHTS, data=st.data())
def test_warm_start_grows_the_forest_of_one_fit(table: Table, params: dict[str, Any],
                                                weights: str | None,
                                                data: st.DataObject) -> None:
    """Fitting k trees and then, with warm_start, the rest on the same table saves the model
    file of one fit of them all."""
    params = dict(params, n_trees=data.draw(st.integers(2, 6), label="n_trees"))
    first = data.draw(st.integers(1, params["n_trees"] - 1), label="first")
    problem = make(table)
    expected = model_bytes(fit(problem, params, weights))
    warm = fit(problem, dict(params, n_trees=first), weights, warm_start=True)
    warm.set_params(n_trees=params["n_trees"])
    warm.fit(problem.X, problem.y, sample_weight=problem.weights(weights))
    assert model_bytes(warm) == expected


def other_rows(problem: Problem) -> Problem:
    """Another table of the same columns: the rows in reverse order, the numbers of every
    column of ties or of many values negated (the same features, other values), the targets
    of the reversed rows."""
    X = problem.X.iloc[::-1].reset_index(drop=True)
    for name in X.columns:
        if name.startswith(NUMERIC_KINDS):
            X[name] = -X[name]
    return Problem(X, problem.options, problem.y[::-1].copy())


@given(table=tables(), params=forest_params(every_row_once=True), weights=WEIGHTS)
@example(table=Table(20, ties(2)), params=least(random_state=1, **EVERY_ROW_ONCE),
         weights=None)
# Out-of-bag rows of the first fit, where the new fit has another number of rows of
# positive weight.
@example(table=Table(20, ties(2), classes=2),
         params=least(class_weight={"ash": 0.0}, oob=True, **EVERY_ROW_ONCE), weights="zeros")
def test_warm_start_on_other_rows_grows_trees_of_those_rows(
        table: Table, params: dict[str, Any], weights: str | None) -> None:
    """With warm_start, the trees added by a fit on other rows of the same columns are trees
    of those rows: each of their leaves holds the mean of the rows that it is reached by
    (every row in bag once), and the first trees still hold those of the first rows."""
    problem, later = make(table), other_rows(make(table))
    first = params["n_trees"]
    model = fit(problem, params, weights, warm_start=True)
    model.set_params(n_trees=first + 2)
    if params["oob"] and (drawable(model, problem, weights).sum()
                          != drawable(model, later, weights).sum()):
        # The added trees' out-of-bag rows are the first fit's: other rows of positive
        # weight in another number have none to match them.
        with pytest.raises(ValueError, match="^warm_start with oob=True adds trees"):
            model.fit(later.X, later.y, sample_weight=later.weights(weights))
        return
    model.fit(later.X, later.y, sample_weight=later.weights(weights))
    wrong = leaves_off_their_rows(model, problem.X, problem.y,
                                  drawable(model, problem, weights), range(first))
    wrong += leaves_off_their_rows(model, later.X, later.y,
                                   drawable(model, later, weights),
                                   range(first, first + 2))
    assert not wrong, "\n".join(wrong[:5])


@given(table=tables(), params=forest_params(top_seed=2**64 - 1), weights=WEIGHTS)
# Dates found by detection, a mapping of class weights, a seed above 2^63.
@example(table=Table(20, (Column("date texts", 2),)), params=least(), weights=None)
@example(table=Table(20, ties(2, 2), classes=2), params=least(class_weight={"ash": 0.0}),
         weights=None)
@example(table=Table(20, ties(2)), params=least(random_state=2**63), weights=None)
def test_save_load_and_pickle_keep_every_byte(table: Table, params: dict[str, Any],
                                              weights: str | None) -> None:
    """A loaded or unpickled model saves the file it was read from and reaches the same
    leaves."""
    problem = make(table)
    model = fit(problem, params, weights)
    expected = model_bytes(model)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "model.vlm")
        model.save(path)
        loaded = velmoraine.load(path)
    copies = {"loaded": loaded, "unpickled": pickle.loads(pickle.dumps(model)),
              "loaded and unpickled": pickle.loads(pickle.dumps(loaded))}
    leaves = model.apply(problem.X)
    for name, copy in copies.items():
        note(name)
        assert model_bytes(copy) == expected, name
        np.testing.assert_array_equal(copy.apply(problem.X), leaves)
