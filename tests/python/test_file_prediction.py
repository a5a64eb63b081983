import csv
import inspect
import io
import os
import re
import stat

import numpy as np
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.ipc as ipc
import pytest

from velmoraine import _core
from velmoraine._core import ClassifierForest, Encoder, Forest

from forest_data import fit_args

NO_MARKERS = [(0, "")] * 3
METADATA = (NO_MARKERS, [], [], [])
CLASSES = [(5, "low"), (5, "mid,dle"), (2, "1")]
CLASS_TEXTS = ["low", "mid,dle", "true"]


def rows(n, seed):
    """x and w as f32 texts (so text and number read the same f32), s a category."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0, 3, n).astype(np.float32)
    w = rng.random(n).astype(np.float32)
    return {"x": [str(v) for v in x], "s": list(rng.choice(["a", "b", "c"], n)),
            "w": [str(v) for v in w]}


def text_batch(columns):
    return pa.record_batch({name: pa.array(values, pa.string()) for name, values in columns.items()})


def number_batch(columns):
    return pa.record_batch({"x": np.array(columns["x"], np.float32),
                            "s": pa.array(columns["s"], pa.string()),
                            "w": np.array(columns["w"], np.float32)})


@pytest.fixture(scope="module")
def model():
    batch = number_batch(rows(400, 0))
    encoder, codes, _ = Encoder.fit(batch, NO_MARKERS, 2, False, [], [])
    tables = dict(cutoff_values=encoder.cutoff_values, cutoff_offsets=encoder.cutoff_offsets,
                  feature_group_ids=encoder.feature_group_ids)
    x = np.asarray(batch.column("x"))
    args = fit_args(np.zeros((1, 1), np.float32), (x * 2).astype(np.float32), n_trees=6)
    args.update(x=codes, **tables)
    forest = Forest.fit(**args)
    args = {k: v for k, v in args.items() if k not in ("y", "split_prior_rows")}
    args.update(y=np.digitize(x, [-1.0, 1.0]).astype(np.uint32), n_classes=3,
                class_weight_power=0.0)
    classifier = ClassifierForest.fit(**args)
    return encoder, forest, classifier


def write_csv(path, columns, order=("w", "s", "x")):
    with open(path, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(order)
        out.writerows(zip(*(columns[name] for name in order)))


def read_csv_records(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def expected_outputs(model, columns, kind):
    encoder, forest, classifier = model
    batch = text_batch({name: columns[name] for name in ("x", "s", "w")})
    if kind == "value":
        return forest.predict_encoded(encoder, batch, NO_MARKERS)
    if kind == "label":
        return [CLASS_TEXTS[c] for c in classifier.predict_encoded(encoder, batch, NO_MARKERS)]
    return classifier.predict_proba_encoded(encoder, batch, NO_MARKERS)


def predict(model, kind, source, target, **options):
    encoder, forest, classifier = model
    if kind == "value":
        return _core._predict_regression_file(encoder, forest, METADATA, str(source), str(target),
                                              **options)
    return _core._predict_classification_file(encoder, classifier, METADATA, CLASSES, str(source),
                                              str(target), proba=kind == "proba", **options)


def test_registered_after_the_model_file_functions_with_text_signatures():
    names = [name for name in vars(_core) if name.startswith("_") and callable(getattr(_core, name))
             and not name.startswith("__")]
    assert names[6:9] == ["_load_model", "_predict_regression_file", "_predict_classification_file"]
    assert str(inspect.signature(_core._predict_regression_file)) == (
        "(encoder, forest, metadata, input, output, batch_size=65536, progress=None)")
    assert str(inspect.signature(_core._predict_classification_file)) == (
        "(encoder, forest, metadata, classes, input, output, batch_size=65536, proba=False, "
        "progress=None)")


@pytest.mark.parametrize("batch_size", [None, 7, 1])
@pytest.mark.parametrize("kind", ["value", "label", "proba"])
def test_csv_output_equals_predict_encoded(tmp_path, model, kind, batch_size):
    columns = rows(300, 1)
    write_csv(tmp_path / "in.csv", columns)
    options = {} if batch_size is None else {"batch_size": batch_size}
    assert predict(model, kind, tmp_path / "in.csv", tmp_path / "out.csv", **options) is None
    header, *records = read_csv_records(tmp_path / "out.csv")
    expected = expected_outputs(model, columns, kind)
    if kind == "value":
        assert header == ["prediction"]
        np.testing.assert_array_equal(np.array(records, np.float32)[:, 0], expected)
    elif kind == "label":
        assert header == ["prediction"]
        assert [r[0] for r in records] == expected
    else:
        assert header == ["proba_low", "proba_mid,dle", "proba_true"]
        np.testing.assert_array_equal(np.array(records, np.float32), expected)


def test_the_text_of_predicted_values(tmp_path):
    """A one-tree forest with a leaf per row predicts each target exactly."""
    targets = np.array([0.1, 100, 1.5e-7, 12345678, 1e13, 1.25e15, 1e12, -2.5, 0.001234, 0.0],
                       np.float32)
    texts = ["0.1", "100.0", "1.5e-7", "12345678.0", "1e13", "1.25e15", "1000000000000.0",
             "-2.5", "0.001234", "0.0"]
    batch = pa.record_batch({"k": np.arange(len(targets), dtype=np.float64)})
    encoder, codes, _ = Encoder.fit(batch, [(0, "")], 1, False, [], [])
    args = fit_args(np.zeros((1, 1), np.float32), targets, n_trees=1, min_node_size=2,
                    max_features_value=1.0, split_prior_rows=0.0, sample_rows=len(targets))
    args.update(x=codes, cutoff_values=encoder.cutoff_values,
                cutoff_offsets=encoder.cutoff_offsets, feature_group_ids=encoder.feature_group_ids)
    forest = Forest.fit(**args)
    assert forest.predict_encoded(encoder, batch, [(0, "")]).tolist() == targets.tolist()
    (tmp_path / "in.csv").write_text("k\n" + "".join(f"{k}\n" for k in range(len(targets))))
    _core._predict_regression_file(encoder, forest, ([(0, "")], [], [], []),
                                   str(tmp_path / "in.csv"), str(tmp_path / "out.csv"))
    assert (tmp_path / "out.csv").read_text() == "prediction\n" + "".join(t + "\n" for t in texts)


def test_csv_reader_edge_cases(tmp_path, model):
    encoder, forest, _ = model
    plain = rows(3, 2)
    expected = expected_outputs(model, plain, "value")
    good = (f"w,\"q,uo\"\"te\",s,x\r\n"
            f"{plain['w'][0]},\"a\r\nb\",{plain['s'][0]},\"{plain['x'][0]}\"\r\n"
            f"{plain['w'][1]},\"\"\"\",\"{plain['s'][1]}\",{plain['x'][1]}\n"
            f"{plain['w'][2]},,{plain['s'][2]},{plain['x'][2]}")  # no final line end
    (tmp_path / "in.csv").write_bytes(good.encode())
    predict(model, "value", tmp_path / "in.csv", tmp_path / "out.csv")
    header, *records = read_csv_records(tmp_path / "out.csv")
    np.testing.assert_array_equal(np.array(records, np.float32)[:, 0], expected)
    bad = [
        (b"x,s,w\n1,a,2\n1,a\n", "{}: line 3 has 2 fields, but the header has 3"),
        (b"x,s,w\n1,\xff,2\n", "{}: byte 8 of the file is not valid UTF-8"),
        (b"x,s,w\n1,a\"b,2\n", "{}: line 2 has a double quote inside an unquoted field"),
        (b"x,s\n1,a\n", 'prediction column "w" is missing'),
        (b"x,s,w\n1,a,2\n\n", "{}: line 3 is blank, but the header has 3 fields"),
        (b"x,s,w\n1,\"a\r\n,2\n", "{}: unclosed quote starting at line 2"),
        (b"", "{}: the file is empty"),
    ]
    for text, message in bad:
        (tmp_path / "bad.csv").write_bytes(text)
        with pytest.raises(ValueError) as raised:
            predict(model, "value", tmp_path / "bad.csv", tmp_path / "out.csv", batch_size=1)
        assert str(raised.value) == message.format(f'could not read CSV "{tmp_path}/bad.csv"')


def test_crlf_inside_quotes_across_the_readers_blocks(tmp_path, model):
    """Quoted CRLFs and doubled quotes in an unused column; a longer header name shifts the
    records until every byte of a record has met the end of the reader's 1 MiB block."""
    columns = rows(18000, 3)
    lines = [f"{columns['w'][i]},\"{'n' * (i % 61)}\r\n\"\"\",{columns['s'][i]},{columns['x'][i]}"
             for i in range(18000)]
    body = "\r\n".join(lines) + "\r\n"
    assert 2**20 < len(body) < 2**20 + 2**19
    expected = expected_outputs(model, columns, "value")
    for shift in range(0, 100):
        (tmp_path / "in.csv").write_bytes(f"w,note{'_' * shift},s,x\r\n{body}".encode())
        predict(model, "value", tmp_path / "in.csv", tmp_path / "out.csv", batch_size=4096)
        header, *records = read_csv_records(tmp_path / "out.csv")
        np.testing.assert_array_equal(np.array(records, np.float32)[:, 0], expected)
    table = pacsv.read_csv(tmp_path / "in.csv",
                           parse_options=pacsv.ParseOptions(newlines_in_values=True),
                           convert_options=pacsv.ConvertOptions(
        column_types={name: pa.string() for name in table_names(tmp_path / "in.csv")}))
    assert table.column(1).to_pylist()[:2] == ['\r\n"', 'n\r\n"']


def table_names(path):
    with open(path, newline="") as f:
        return next(csv.reader(f))


def test_batch_size_zero_and_header_only_inputs(tmp_path, model):
    write_csv(tmp_path / "in.csv", rows(5, 4))
    with pytest.raises(ValueError, match="^batch_size must be greater than zero$"):
        predict(model, "proba", tmp_path / "in.csv", tmp_path / "out.csv", batch_size=0)
    assert not (tmp_path / "out.csv").exists()
    (tmp_path / "empty.csv").write_text("x,s,w\n")
    predict(model, "label", tmp_path / "empty.csv", tmp_path / "out.csv")
    assert (tmp_path / "out.csv").read_text() == "prediction\n"
    with pytest.raises(ValueError, match="^batch_size must be greater than zero$"):
        predict(model, "value", tmp_path / "absent.arrow", tmp_path / "out.arrow", batch_size=0)
    assert not (tmp_path / "out.arrow").exists()


def write_arrow(path, batches):
    with ipc.new_file(path, batches[0].schema) as writer:
        for batch in batches:
            writer.write_batch(batch)


@pytest.mark.parametrize("kind", ["value", "label", "proba"])
def test_arrow_output_is_read_by_pyarrow_and_polars(tmp_path, model, kind):
    polars = pytest.importorskip("polars")
    parts = [rows(n, 10 + n) for n in (10, 0, 7)]
    write_arrow(tmp_path / "in.arrow", [number_batch(p) for p in parts])
    predict(model, kind, tmp_path / "in.arrow", tmp_path / "out.feather", batch_size=4)
    with ipc.open_file(tmp_path / "out.feather") as reader:
        assert [reader.get_batch(i).num_rows for i in range(reader.num_record_batches)] == [
            4, 4, 2, 4, 3]
        table = reader.read_all()
    assert all(not field.nullable for field in table.schema) and table.schema.metadata is None
    whole = {name: sum((p[name] for p in parts), []) for name in ("x", "s", "w")}
    expected = expected_outputs(model, whole, kind)
    frame = polars.read_ipc(tmp_path / "out.feather")
    assert frame.columns == table.column_names
    if kind == "value":
        assert table.schema == pa.schema([pa.field("prediction", pa.float32(), False)])
        np.testing.assert_array_equal(table.column("prediction").to_numpy(), expected)
        np.testing.assert_array_equal(frame["prediction"].to_numpy(), expected)
    elif kind == "label":
        assert table.schema == pa.schema([pa.field("prediction", pa.string(), False)])
        assert table.column("prediction").to_pylist() == expected
        assert frame["prediction"].to_list() == expected
    else:
        assert table.column_names == ["proba_low", "proba_mid,dle", "proba_true"]
        np.testing.assert_array_equal(np.column_stack(
            [c.to_numpy() for c in table.columns]), expected)
        np.testing.assert_array_equal(frame.to_numpy(), expected)


def test_five_rows_in_batches_of_two(tmp_path, model):
    columns = rows(5, 8)
    expected = expected_outputs(model, columns, "value")
    write_csv(tmp_path / "in.csv", columns)
    predict(model, "value", tmp_path / "in.csv", tmp_path / "out.csv", batch_size=2)
    header, *records = read_csv_records(tmp_path / "out.csv")
    np.testing.assert_array_equal(np.array(records, np.float32)[:, 0], expected)
    write_arrow(tmp_path / "in.arrow", [number_batch(columns)])
    predict(model, "value", tmp_path / "in.arrow", tmp_path / "out.arrow", batch_size=2)
    with ipc.open_file(tmp_path / "out.arrow") as reader:
        assert [reader.get_batch(i).num_rows for i in range(reader.num_record_batches)] == [
            2, 2, 1]
        np.testing.assert_array_equal(reader.read_all().column(0).to_numpy(), expected)


def test_arrow_failures(tmp_path, model):
    write_csv(tmp_path / "data.arrow", rows(3, 5))
    with pytest.raises(ValueError, match=f'^could not read Arrow file "{tmp_path}/data.arrow": '):
        predict(model, "value", tmp_path / "data.arrow", tmp_path / "out.arrow")
    write_arrow(tmp_path / "lacks.arrow", [pa.record_batch({"x": [1.0], "w": [2.0]})])
    (tmp_path / "out.arrow").write_bytes(b"kept")
    with pytest.raises(ValueError, match='^prediction column "s" is missing$'):
        predict(model, "value", tmp_path / "lacks.arrow", tmp_path / "out.arrow")
    assert (tmp_path / "out.arrow").read_bytes() == b"kept"


def test_argument_and_model_errors(tmp_path, model):
    encoder, forest, classifier = model
    write_csv(tmp_path / "in.csv", rows(3, 6))
    source, target = str(tmp_path / "in.csv"), str(tmp_path / "out.csv")
    with pytest.raises(ValueError, match=r"^cannot write a \.json file: the output's extension "
                                         r"must be one of \.csv, \.txt, \.arrow, \.feather, "
                                         r"\.parquet \(or none, for CSV\)$"):
        _core._predict_regression_file(encoder, forest, METADATA, source, str(tmp_path / "o.json"))
    with pytest.raises(OverflowError):
        _core._predict_regression_file(encoder, forest, METADATA, source, target, -1)
    with pytest.raises(TypeError):
        _core._predict_regression_file(encoder, classifier, METADATA, source, target)
    with pytest.raises(TypeError):
        _core._predict_classification_file(encoder, classifier, METADATA, CLASSES, source, target,
                                           proba=1)
    for classes in (CLASSES[:2], []):
        for proba in (False, True):
            with pytest.raises(ValueError, match=f"^the model has {len(classes)} class labels "
                                                 "for 3 classes$"):
                _core._predict_classification_file(encoder, classifier, METADATA, classes, source,
                                                   target, proba=proba)
    assert not (tmp_path / "out.csv").exists()
    with pytest.raises(ValueError, match="^input and output are the same file$"):
        _core._predict_regression_file(encoder, forest, METADATA, source, source)
    assert len(read_csv_records(source)) == 4


def write_input(path, columns):
    if path.suffix == ".csv":
        write_csv(path, columns)
    else:
        write_arrow(path, [number_batch(columns)])


@pytest.mark.parametrize("suffix", [".csv", ".arrow"])
@pytest.mark.parametrize("kind", ["value", "label", "proba"])
def test_progress_is_called_after_each_batch(tmp_path, model, kind, suffix):
    write_input(tmp_path / f"in{suffix}", rows(5, 8))
    calls = []
    predict(model, kind, tmp_path / f"in{suffix}", tmp_path / f"out{suffix}", batch_size=2,
            progress=lambda *step: calls.append(step))
    assert [rows for rows, _ in calls] == [2, 4, 5]
    assert all(type(rows) is int and type(fraction) is float for rows, fraction in calls)
    fractions = [fraction for _, fraction in calls]
    assert 0 < fractions[0] < fractions[1] < fractions[2] == 1.0


class Stop(Exception):
    pass


@pytest.mark.parametrize("error", [KeyboardInterrupt(), Stop("enough"), ValueError("mine")])
@pytest.mark.parametrize("suffix", [".csv", ".arrow"])
@pytest.mark.parametrize("kind", ["value", "label"])
def test_what_progress_raises_stops_the_prediction_unchanged(tmp_path, model, kind, suffix,
                                                             error):
    write_input(tmp_path / f"in{suffix}", rows(5, 8))
    (tmp_path / f"out{suffix}").write_bytes(b"kept")
    calls = []

    def progress(rows, fraction):
        calls.append(rows)
        raise error

    with pytest.raises(type(error)) as raised:
        predict(model, kind, tmp_path / f"in{suffix}", tmp_path / f"out{suffix}", batch_size=2,
                progress=progress)
    assert raised.value is error and raised.value.__context__ is None
    assert calls == [2]
    assert (tmp_path / f"out{suffix}").read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == [f"in{suffix}", f"out{suffix}"]


@pytest.mark.parametrize("progress", [1, "bar", [print]])
@pytest.mark.parametrize("kind", ["value", "label"])
def test_a_progress_that_is_not_callable_is_refused_before_any_work(tmp_path, model, kind,
                                                                   progress):
    with pytest.raises(TypeError, match="^expected a callable or None, got"):
        predict(model, kind, tmp_path / "absent.csv", tmp_path / "out.csv", progress=progress)
    assert not (tmp_path / "out.csv").exists()


@pytest.mark.parametrize("make", ["ForestRegressor", "ForestClassifier"])
def test_estimators_pass_progress_to_file_prediction(tmp_path, make):
    import velmoraine
    columns = rows(40, 3)
    x = np.array(columns["x"], np.float32)
    y = x > 0 if make == "ForestClassifier" else x
    estimator = getattr(velmoraine, make)(n_trees=3, random_state=0)
    estimator.fit(number_batch(columns), y)
    write_csv(tmp_path / "in.csv", columns)
    calls = []
    estimator.predict_file(tmp_path / "in.csv", tmp_path / "out.csv", batch_size=16,
                           progress=lambda *step: calls.append(step))
    assert [rows for rows, _ in calls] == [16, 32, 40] and calls[-1][1] == 1.0


def write_stream(path, batches):
    with ipc.new_stream(path, batches[0].schema) as writer:
        for batch in batches:
            writer.write_batch(batch)


# Each way a prediction can fail after its input was opened leaves an existing output as it
# was, and no temporary file beside it.
FAILURES = [
    ("bad record after a batch", ".csv", b"x,s,w\n1,a,2\n1,a,2\n1,a\n", None,
     'could not read CSV "{source}": line 4 has 2 fields, but the header has 3'),
    ("text in a number column after a batch", ".csv", b"x,s,w\n1,a,2\n1,a,2\nz,a,2\n", None,
     'column "x" was numeric during training but row 4 holds "z"'),
    ("progress fails at the last batch", ".csv", b"x,s,w\n1,a,2\n1,a,2\n1,b,2\n", 2,
     "enough"),
    ("progress fails at the last batch", ".arrow", None, 2, "enough"),
]


@pytest.mark.parametrize("name, suffix, text, fail_at, message", FAILURES)
def test_a_failed_prediction_leaves_the_output_as_it_was(tmp_path, model, name, suffix, text,
                                                         fail_at, message):
    source, target = tmp_path / f"in{suffix}", tmp_path / f"out{suffix}"
    if text is None:
        write_arrow(source, [number_batch(rows(2, 1)), number_batch(rows(2, 2))])
    else:
        source.write_bytes(text)
    target.write_bytes(b"kept")
    calls = []

    def progress(rows, fraction):
        calls.append(rows)
        if len(calls) == fail_at:
            raise Stop(message)

    with pytest.raises((ValueError, Stop),
                       match=f"^{re.escape(message.format(source=source))}"):
        predict(model, "value", source, target, batch_size=2, progress=progress)
    assert target.read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == [source.name, target.name]


def test_the_output_is_created_as_a_plain_file_would_be(tmp_path, model):
    write_csv(tmp_path / "in.csv", rows(3, 1))
    old = os.umask(0o027)
    try:
        predict(model, "value", tmp_path / "in.csv", tmp_path / "out.csv")
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(tmp_path / "out.csv").st_mode) == 0o640


@pytest.mark.parametrize("kind", ["value", "label", "proba"])
def test_an_arrow_stream_input_is_predicted_into_an_arrow_file(tmp_path, model, kind):
    batches = [number_batch(rows(5, 1)), number_batch(rows(3, 2))]
    write_arrow(tmp_path / "file.arrow", batches)
    write_stream(tmp_path / "stream.arrow", batches)
    predict(model, kind, tmp_path / "file.arrow", tmp_path / "from_file.arrow", batch_size=4)
    predict(model, kind, tmp_path / "stream.arrow", tmp_path / "from_stream.arrow", batch_size=4)
    from_stream = ipc.open_file(tmp_path / "from_stream.arrow").read_all()
    assert from_stream.equals(ipc.open_file(tmp_path / "from_file.arrow").read_all())
    assert from_stream.num_rows == 8


def test_damaged_arrow_text_is_refused(tmp_path, model):
    batch = number_batch(rows(3, 1))
    write_stream(tmp_path / "in.arrow", [batch])
    data = bytearray((tmp_path / "in.arrow").read_bytes())
    s = batch.column(1)
    offsets = s.buffers()[1].to_pybytes()[:16]
    at = data.find(offsets)
    assert at > 0
    data[at + 12:at + 16] = (1 << 30).to_bytes(4, "little")  # the last offset far past the data
    (tmp_path / "in.arrow").write_bytes(bytes(data))
    with pytest.raises(ValueError, match=f'^could not read Arrow file "{tmp_path}/in.arrow": '
                                         'column "s" of the record batch of rows 0 to 2: '):
        predict(model, "value", tmp_path / "in.arrow", tmp_path / "out.arrow")
    assert sorted(os.listdir(tmp_path)) == ["in.arrow"]


def test_a_blank_line_of_a_one_column_file_is_a_row(tmp_path):
    import velmoraine
    x = np.array([1.0, 2.0, np.nan, 4.0] * 10, np.float32)
    estimator = velmoraine.ForestRegressor(n_trees=3, random_state=0)
    estimator.fit(pa.record_batch({"x": x}), np.nan_to_num(x))
    (tmp_path / "in.csv").write_text("x\n1\n\n4\n")
    estimator.predict_file(tmp_path / "in.csv", tmp_path / "out.csv")
    header, *records = read_csv_records(tmp_path / "out.csv")
    expected = estimator.predict(pa.record_batch({"x": np.array([1, np.nan, 4], np.float32)}))
    np.testing.assert_array_equal(np.array(records, np.float32)[:, 0], expected)
