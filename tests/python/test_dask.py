"""velmoraine.dask on a real cluster of worker processes, started and closed here."""

import os
import pickle
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.feather as feather
import pyarrow.parquet as parquet
import pytest

distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")
import cloudpickle  # noqa: E402  (comes with distributed)
import dask  # noqa: E402
import dask.array as da  # noqa: E402

import velmoraine  # noqa: E402
from velmoraine.dask import DaskForestClassifier, DaskForestRegressor, predict_files  # noqa: E402

# The workers run this module's functions by value: they cannot import the tests.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

FEATURES = ["x", "colour", "day", "stamp", "gap"]
KINDS = [(velmoraine.ForestRegressor, DaskForestRegressor, "y"),
         (velmoraine.ForestClassifier, DaskForestClassifier, "label")]


def _table(rows, seed):
    """Numbers, texts, dates as text and as timestamps, and a column with gaps."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=rows)
    colour = rng.choice(["red", "green", "blue"], rows)
    day = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, rows), "D")
    gap = np.where(rng.random(rows) < 0.1, np.nan, rng.normal(size=rows))
    y = 2 * x + 1.5 * (colour == "red") + day.month / 4 + np.nan_to_num(gap) \
        + rng.normal(scale=0.3, size=rows)
    return pd.DataFrame({"x": x, "colour": colour, "day": day.strftime("%Y-%m-%d"),
                         "stamp": day, "gap": gap, "y": y,
                         "label": np.where(y > np.median(y), "high", "low")})


def _cluster(**settings):
    with dask.config.set(settings):
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=":0", memory_limit=None)
    return cluster, distributed.Client(cluster, set_as_default=False)


@pytest.fixture(scope="module")
def client():
    cluster, client = _cluster()
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def table():
    return _table(900, 1)


@pytest.fixture(scope="module")
def frame(table, tmp_path_factory):
    """The table in three Parquet files of unequal size, read as three partitions."""
    folder = tmp_path_factory.mktemp("parquet")
    for i, (start, end) in enumerate([(0, 250), (250, 600), (600, 900)]):
        table.iloc[start:end].to_parquet(folder / f"part-{i}.parquet", index=False)
    read = dd.read_parquet(str(folder))
    assert read.npartitions == 3
    return read


def _bytes(model, path):
    model.save(path)
    with open(path, "rb") as file:
        return file.read()


@pytest.mark.parametrize("local_kind, dask_kind, target", KINDS)
def test_scores_match_the_local_estimator(client, frame, table, local_kind, dask_kind, target):
    held_out = _table(2000, 2)
    fitted = dask_kind(random_state=0, client=client).fit(frame[FEATURES], frame[target])
    local = local_kind(random_state=0).fit(table[FEATURES], table[target])
    spread = fitted.score(held_out[FEATURES], held_out[target]) \
        - local.score(held_out[FEATURES], held_out[target])
    assert abs(spread) < 0.05
    assert fitted.n_trees_ == local.n_trees_
    assert fitted.date_columns_ == local.date_columns_ == {"day": "%Y-%m-%d",
                                                           "stamp": fitted.date_columns_["stamp"]}


@pytest.mark.parametrize("local_kind, dask_kind, target", KINDS)
def test_predictions_are_the_local_models_row_for_row(client, frame, table, local_kind,
                                                      dask_kind, target):
    fitted = dask_kind(random_state=3, client=client).fit(frame[FEATURES], frame[target])
    local = fitted.to_local()
    assert type(local) is local_kind
    predicted = fitted.predict(frame[FEATURES])
    assert isinstance(predicted, dask.array.Array)
    np.testing.assert_array_equal(predicted.compute(), local.predict(table[FEATURES]))
    if dask_kind is DaskForestClassifier:
        np.testing.assert_array_equal(fitted.predict_proba(frame[FEATURES]).compute(),
                                      local.predict_proba(table[FEATURES]))
    # Frames of this process are predicted here, as the local estimator does.
    np.testing.assert_array_equal(fitted.predict(table[FEATURES][:7]),
                                  local.predict(table[FEATURES][:7]))
    # A dask frame's columns are checked as the local estimator checks a frame's, at once.
    swapped = ["colour", "x", *FEATURES[2:]]
    methods = [fitted.predict] + ([fitted.predict_proba] if dask_kind is DaskForestClassifier
                                  else [])
    for method in methods:
        with pytest.raises(ValueError, match=r'out of order "colour", "x" \(at fit "x", '
                                             r'"colour"\)$'):
            method(frame[swapped])


@pytest.mark.parametrize("local_kind, dask_kind, target", KINDS)
def test_one_partition_gives_the_local_model_file(client, table, tmp_path, local_kind,
                                                  dask_kind, target):
    # One partition makes one run of all the trees: the encoder sees every row, the codes
    # are the encoder's own and the trees the local fit's.
    whole = dd.from_pandas(table, npartitions=1)
    fitted = dask_kind(random_state=5, client=client).fit(whole[FEATURES], whole[target])
    local = local_kind(random_state=5).fit(table[FEATURES], table[target])
    assert _bytes(fitted, tmp_path / "dask.vlm") == _bytes(local, tmp_path / "local.vlm")


def test_same_seed_same_model_file(client, frame, tmp_path):
    first, second = (DaskForestClassifier(random_state=7, client=client, sample_rows=300)
                     .fit(frame[FEATURES], frame["label"]) for _ in range(2))
    saved = _bytes(first, tmp_path / "first.vlm")
    assert saved == _bytes(second, tmp_path / "second.vlm")
    assert saved == _bytes(first.to_local(), tmp_path / "local.vlm")
    loaded = velmoraine.load(tmp_path / "first.vlm")
    assert type(loaded) is velmoraine.ForestClassifier
    rows = frame[FEATURES].head(50)
    np.testing.assert_array_equal(loaded.predict(rows), first.to_local().predict(rows))
    again = pickle.loads(pickle.dumps(first))
    assert again.client is None and _bytes(again, tmp_path / "again.vlm") == saved


def test_class_labels_come_from_the_whole_target(client, table):
    labels = table["label"].to_numpy(copy=True)
    labels[737] = "rare"
    # Sorted by label, the first partition holds one class only.
    ordered = table.assign(label=labels).sort_values("label", kind="stable")
    frame = dd.from_pandas(ordered.reset_index(drop=True), npartitions=3)
    fitted = DaskForestClassifier(random_state=0, client=client, sample_rows=30).fit(
        frame[FEATURES], frame["label"])
    assert list(fitted.classes_) == ["high", "low", "rare"]
    assert fitted.predict_proba(frame[FEATURES]).compute().shape == (900, 3)


def test_sample_without_missing_values_of_a_column(client, table):
    gap = table["x"].to_numpy(copy=True)
    gap[801] = np.nan
    frame = dd.from_pandas(table.assign(gap=gap), npartitions=3)
    # The sample of 20 rows misses row 801, the only missing one.
    with pytest.raises(ValueError, match=r'column "gap" has a missing value at row \d+, but had '
                                         r"none during training \(the encoder's sample"):
        DaskForestRegressor(random_state=0, client=client, sample_rows=20,
                            allow_new_missing=False).fit(frame[FEATURES], frame["y"])
    fitted = DaskForestRegressor(random_state=0, client=client, sample_rows=20,
                                 allow_new_missing=True).fit(frame[FEATURES], frame["y"])
    assert np.isfinite(fitted.predict(frame[FEATURES]).compute()).all()


@pytest.mark.parametrize("dask_kind, target", [(DaskForestRegressor, "y"),
                                               (DaskForestClassifier, "label")])
def test_arrays_of_unknown_partition_sizes(client, table, dask_kind, target):
    numbers = dd.from_pandas(table[["x", "gap", target]], npartitions=3)
    X = numbers[["x", "gap"]].to_dask_array()
    y = numbers[target].astype(object if target == "label" else float).to_dask_array()
    assert np.isnan(X.chunks[0]).all()
    fitted = dask_kind(random_state=0, client=client).fit(X, y)
    local = fitted.to_local()
    rows = table[["x", "gap"]].to_numpy()
    known = dask.array.from_array(rows, chunks=(400, 1))
    for given in (X, known):
        np.testing.assert_array_equal(fitted.predict(given).compute(), local.predict(rows))
        if dask_kind is DaskForestClassifier:
            proba = fitted.predict_proba(given)
            assert proba.shape[1] == 2
            np.testing.assert_array_equal(proba.compute(), local.predict_proba(rows))
    assert fitted.score(rows, table[target]) > 0.8


@pytest.mark.parametrize("settings, arguments, error, message", [
    ({"oob": True}, {}, ValueError, "oob=True is not available on a cluster"),
    ({"warm_start": True}, {}, ValueError, "warm_start=True is not available"),
    ({"sample_rows": 0}, {}, ValueError, "sample_rows must be a positive integer"),
    ({"sample_rows": 2.5}, {}, TypeError, "^sample_rows must be a positive integer, got 2.5$"),
    ({"min_node_size": 1}, {}, ValueError, "min_node_size"),
    ({"n_trees": -1}, {}, ValueError, "^n_trees must be at least 1, got -1$"),
    ({"n_trees": 2.5}, {}, TypeError, "^n_trees must be None or an integer, got 2.5$"),
    ({"random_state": "0"}, {}, TypeError, "^random_state must be None, an integer from 0 "),
    ({}, {"sample_weight": np.ones(900)}, ValueError, "sample_weight is not available"),
    ({}, {"y": "other blocks"}, ValueError, "X and y must be split into the same partitions"),
    ({}, {"X": "pandas"}, TypeError, "X must be a dask DataFrame, Series or Array"),
])
def test_refused_fits(client, frame, table, settings, arguments, error, message):
    X, y = frame[FEATURES], frame["y"]
    if arguments.pop("y", None):
        X = X.to_dask_array()
        y = dd.from_pandas(table["y"], npartitions=2).to_dask_array()
    if arguments.pop("X", None):
        X = table[FEATURES]
    model = DaskForestRegressor(client=client, **settings)
    with pytest.raises(error, match=message):
        model.fit(X, y, **arguments)
    assert not hasattr(model, "n_trees_")


@pytest.mark.parametrize("dask_kind", [DaskForestRegressor, DaskForestClassifier])
def test_scikit_learns_names_say_velmoraines(dask_kind):
    with pytest.raises(TypeError, match="^n_estimators is scikit-learn's name: velmoraine "
                                        "calls it n_trees$"):
        dask_kind(n_estimators=10)
    with pytest.raises(TypeError, match="^oob_score is scikit-learn's name"):
        dask_kind().set_params(oob_score=True)


@pytest.mark.parametrize("dask_kind, target", [(DaskForestRegressor, "y"),
                                               (DaskForestClassifier, "label")])
@pytest.mark.parametrize("layout", ["parquet", "frames", "arrays", "one partition"])
def test_a_short_target_is_a_row_count_error(client, table, tmp_path, dask_kind, target,
                                             layout):
    y = dd.from_pandas(table[target].iloc[:-1], npartitions=3)
    if layout == "parquet":
        # Files of X and of y, the last one of y a row short: each partition is numbered
        # from 0, so that y cannot be aligned with X.
        for folder in ("x", "y"):
            (tmp_path / folder).mkdir()
        for i, (start, end) in enumerate([(0, 250), (250, 600), (600, 900)]):
            table.iloc[start:end][FEATURES].to_parquet(tmp_path / "x" / f"{i}.parquet",
                                                       index=False)
            table.iloc[start:end - (i == 2)][[target]].to_parquet(
                tmp_path / "y" / f"{i}.parquet", index=False)
        X, y = dd.read_parquet(str(tmp_path / "x")), dd.read_parquet(str(tmp_path / "y"))[target]
    elif layout == "frames":
        X = dd.from_pandas(table[FEATURES], npartitions=3)
    elif layout == "arrays":
        X = dd.from_pandas(table[["x", "gap"]], npartitions=3).to_dask_array()
        y = da.from_array(table[target].to_numpy(dtype=object)[:-1], chunks=300)
    else:
        X = dd.from_pandas(table[FEATURES], npartitions=1)
        y = dd.from_pandas(table[target].iloc[:-1], npartitions=1)
    model = dask_kind(client=client)
    with pytest.raises(ValueError, match="^X has 900 rows but y has 899 values$"):
        model.fit(X, y)
    assert not hasattr(model, "n_trees_")


@pytest.mark.parametrize("build", ["files", "partition"])
def test_a_partition_without_a_column_of_x_is_named(client, table, tmp_path, build):
    if build == "files":
        # Files of different columns, read as one frame: Dask's selection of the columns
        # fails on the file without them.
        for i, (start, end) in enumerate([(0, 300), (300, 600), (600, 900)]):
            part = table.iloc[start:end]
            part = part.drop(columns=["colour", "gap"]) if i == 2 else part
            part.to_parquet(tmp_path / f"part-{i}.parquet", index=False)
        read = dd.read_parquet(str(tmp_path))
        X, y = read[FEATURES], read["y"]
        message = 'X.partitions[2] does not hold the columns of X: missing "colour", "gap"'
    else:
        # A partition that differs from the frame's declared columns, with y apart.
        parts = [dask.delayed(table[FEATURES].iloc[:450]),
                 dask.delayed(table[FEATURES].iloc[450:].drop(columns=["day"]))]
        X = dd.from_delayed(parts, meta=table[FEATURES].iloc[:0], verify_meta=False)
        y = dd.from_pandas(table["y"], npartitions=2).to_dask_array(lengths=True)
        message = 'X.partitions[1] does not hold the columns of X: missing "day"'
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        DaskForestRegressor(client=client).fit(X, y)


def test_a_partition_that_cannot_be_read_is_named(client, table, tmp_path):
    for i, (start, end) in enumerate([(0, 450), (450, 900)]):
        table.iloc[start:end][["x", "y"]].to_csv(tmp_path / f"part-{i}.csv", index=False)
    with open(tmp_path / "part-1.csv", "a") as file:
        file.write("1.0,2.0,3.0\n")
    read = dd.read_csv(str(tmp_path / "part-*.csv"))
    with pytest.raises(ValueError, match=r"^could not read X\.partitions\[1\]: Error tokenizing "
                                         "data"):
        DaskForestRegressor(client=client).fit(read[["x"]], read["y"])


@pytest.mark.parametrize("labels", [
    pd.Series(["high", None, "low"] * 300, dtype=object),
    pd.Series(["high", None, "low"] * 300, dtype="string"),
])
def test_a_missing_label_is_refused_as_the_local_classifier_refuses_it(client, table, labels):
    message = "^class labels must not be missing$"
    with pytest.raises(ValueError, match=message):
        velmoraine.ForestClassifier(n_trees=2).fit(table[FEATURES], labels)
    X = dd.from_pandas(table[FEATURES], npartitions=3)
    with pytest.raises(ValueError, match=message):
        DaskForestClassifier(client=client).fit(X, dd.from_pandas(labels, npartitions=3))


def test_parameters_are_the_local_estimators_and_client():
    local = set(velmoraine.ForestClassifier().get_params())
    assert set(DaskForestClassifier().get_params()) == local | {"client", "sample_rows"}
    model = DaskForestClassifier(n_trees=12, sample_rows=50)
    sklearn = pytest.importorskip("sklearn.base")
    assert sklearn.clone(model).get_params() == model.get_params()


def test_predict_files_one_task_per_file(client, table, tmp_path):
    fitted = velmoraine.ForestClassifier(random_state=0).fit(table[FEATURES], table["label"])
    model_path = tmp_path / "model.vlm"
    fitted.save(model_path)
    inputs = []
    for i, suffix in enumerate([".csv", ".parquet", ".arrow"]):
        part = table[FEATURES].iloc[i * 300:(i + 1) * 300]
        path = tmp_path / f"in-{i}{suffix}"
        if suffix == ".csv":
            part.to_csv(path, index=False)
        elif suffix == ".parquet":
            part.to_parquet(path, index=False)
        else:
            part.to_feather(path)
        inputs.append(path)
    out = tmp_path / "out"
    out.mkdir()
    for model in (fitted, model_path):
        written = predict_files(model, inputs, out, output_format="csv", proba=True,
                                client=client)
        assert written == [str(out / f"in-{i}.csv") for i in range(3)]
        for i, path in enumerate(written):
            expected = fitted.predict_proba(table[FEATURES].iloc[i * 300:(i + 1) * 300])
            np.testing.assert_allclose(pd.read_csv(path).to_numpy(), expected, rtol=1e-6)
    with pytest.raises(ValueError, match="would write the same output"):
        predict_files(fitted, [inputs[0], tmp_path / "in-0.parquet"], out, client=client)


@pytest.mark.parametrize("suffix", [".csv", ".arrow", ".parquet"])
def test_predict_files_refuses_an_input_that_names_a_column_twice(client, table, tmp_path,
                                                                  suffix):
    fitted = velmoraine.ForestRegressor(n_trees=4, random_state=0).fit(table[FEATURES],
                                                                        table["y"])
    rows = pa.Table.from_pandas(table[FEATURES], preserve_index=False)
    rows = rows.append_column("colour", rows.column("x"))
    path = tmp_path / f"in{suffix}"
    if suffix == ".csv":
        pacsv.write_csv(rows, path)
    elif suffix == ".parquet":
        parquet.write_table(rows, path)
    else:
        feather.write_feather(rows, path)
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError) as raised:
        predict_files(fitted, [path], out, output_format="parquet", client=client)
    assert raised.value.args == (f'could not predict "{path}": input file has duplicate '
                                 'column names: "colour"',)
    assert os.listdir(out) == []


@pytest.mark.parametrize("content, message", [
    ("x,colour,day,stamp,gap\n1,red,2024-01-01,2024-01-01,1\n2,red\n",
     'could not read CSV "{path}": line 3 has 2 fields, but the header has 5'),
    ("x,colour,gap\n1,red,1\n", 'prediction columns "day", "stamp" are missing from "{path}"'),
])
def test_predict_files_names_the_file_that_fails(client, table, tmp_path, content, message):
    fitted = velmoraine.ForestRegressor(n_trees=3, random_state=0).fit(table[FEATURES],
                                                                       table["y"])
    table[FEATURES].to_csv(tmp_path / "good.csv", index=False)
    (tmp_path / "bad.csv").write_text(content)
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError) as raised:
        predict_files(fitted, [tmp_path / "good.csv", tmp_path / "bad.csv"], out, client=client)
    assert str(raised.value) == message.format(path=tmp_path / "bad.csv")


def _die_on_call(part, counter, calls):
    """Ends the worker process on the given calls of the first partition (counted in a file
    that every worker shares; the two-row frames that Dask makes up to learn the output's
    columns are not counted)."""
    if len(part) > 2 and part.index[0] == 0:
        with open(counter, "a+") as file:
            file.write("x")
            file.seek(0)
            count = len(file.read())
        if count in calls:
            os._exit(1)
    return part


@pytest.fixture()
def fragile_client():
    # A task may see one worker die under it and is then computed again; a second death fails.
    cluster, client = _cluster(**{"distributed.scheduler.allowed-failures": 1})
    yield client
    client.close()
    cluster.close()


# The first partition is read three times: counted, sampled, encoded for the trees.
@pytest.mark.parametrize("read", [1, 3])
def test_a_worker_killed_during_a_fit_is_replaced(client, fragile_client, table, tmp_path,
                                                  read):
    source = dd.from_pandas(table, npartitions=3)
    expected = DaskForestRegressor(random_state=0, client=client).fit(source[FEATURES],
                                                                      source["y"])
    once = source.map_partitions(_die_on_call, str(tmp_path / "once"), (read,))
    fitted = DaskForestRegressor(random_state=0, client=fragile_client).fit(once[FEATURES],
                                                                            once["y"])
    assert (tmp_path / "once").read_text() == "xxxx"
    assert _bytes(fitted, tmp_path / "a.vlm") == _bytes(expected, tmp_path / "b.vlm")


def test_a_fit_whose_workers_keep_dying_fails(fragile_client, table, tmp_path):
    source = dd.from_pandas(table, npartitions=3)
    always = source.map_partitions(_die_on_call, str(tmp_path / "always"), range(3, 99))
    model = DaskForestRegressor(random_state=0, client=fragile_client)
    with pytest.raises(RuntimeError, match="workers died while computing"):
        model.fit(always[FEATURES], always["y"])
    assert not hasattr(model, "n_trees_")


def test_import_velmoraine_does_not_import_dask():
    code = "import sys, velmoraine; print(sorted(m for m in sys.modules if m.startswith('dask')))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True)
    assert out.stdout.strip() == "[]"
