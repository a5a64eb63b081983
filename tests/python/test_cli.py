import csv
import io
import os
import pty
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.feather as feather
import pyarrow.ipc as ipc
import pyarrow.parquet as parquet
import pytest

import velmoraine
from velmoraine import _cli
from velmoraine._cli import ProgressBar, main, read_table


@pytest.fixture
def data(tmp_path):
    """A small CSV: a number x (empty, missing, now and then; -999 in some rows), a category
    c, a date day, a numeric target y, a text label lbl and a boolean flag."""
    rng = np.random.default_rng(0)
    path = tmp_path / "data.csv"
    with open(path, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["x", "c", "day", "y", "lbl", "flag"])
        for i in range(240):
            x = rng.normal()
            c = "ab"[i % 2]
            text = "" if i % 19 == 0 else -999 if i % 23 == 0 else round(x, 4)
            out.writerow([text, c, f"2024-03-{i % 28 + 1:02d}", 2 * x + (c == "a"),
                          "hi" if x > 0 else "lo", "true" if x > 0.5 else "false"])
    return path


def run(argv, capsys):
    status = main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


def command(*argv, **options):
    """The CLI in a new process, as `python -m velmoraine` runs it."""
    return subprocess.run([sys.executable, "-m", "velmoraine", *map(str, argv)],
                          capture_output=True, text=True, **options)


@pytest.mark.parametrize("target, kind, proba, header", [
    ("y", "regressor", False, ["prediction"]),
    ("lbl", "classifier", False, ["prediction"]),
    ("lbl", "classifier", True, ["proba_hi", "proba_lo"]),
])
def test_train_info_predict(tmp_path, data, capsys, target, kind, proba, header):
    model = tmp_path / "model.vlm"
    others = [name for name in ("y", "lbl", "flag") if name != target]
    drops = [arg for name in others for arg in ("--drop", name)]
    status, out, err = run(["train", data, "--target", target, "--output", model, "--seed", 3,
                            "--trees", 20, "--oob", *drops], capsys)
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert lines[0].startswith(f"trained a {kind} of 20 trees on 240 rows and 3 columns in ")
    assert lines[1].startswith("out-of-bag " + ("R2: " if kind == "regressor" else "accuracy: "))
    assert lines[2].startswith("most important columns: x ")
    assert lines[3].startswith(f"model saved to {model} (")

    status, out, err = run(["info", model], capsys)
    assert (status, err) == (0, "")
    for line in [f"{model}: {kind}, ", "target: " + target, "trees: 20", "input columns (3):",
                 "  x    number, missing values seen", "  c    category",
                 "  day  date (%Y-%m-%d)", "  random_state = 3"]:
        assert line in out
    assert ("classes: hi, lo" in out) == (kind == "classifier")

    options = ["--proba"] if proba else []
    status, out, err = run(["predict", model, data, tmp_path / "out.csv", "--batch-size", 50,
                            *options], capsys)
    assert (status, err) == (0, "")
    assert out.startswith(f"predicted 240 rows into {tmp_path / 'out.csv'} in ")
    predicted = pacsv.read_csv(tmp_path / "out.csv")
    assert predicted.column_names == header
    estimator = velmoraine.load(model)
    features = pacsv.read_csv(data).drop_columns([target, *others])
    if proba:
        np.testing.assert_array_equal(np.column_stack(
            [c.to_numpy() for c in predicted.columns]).astype(np.float32),
            estimator.predict_proba(features))
    elif kind == "regressor":
        np.testing.assert_array_equal(predicted.column(0).to_numpy().astype(np.float32),
                                      estimator.predict(features))
    else:
        assert predicted.column(0).to_pylist() == estimator.predict(features).tolist()


@pytest.mark.parametrize("strict", [False, True])
def test_a_missing_value_new_at_prediction_takes_the_median_unless_strict(tmp_path, data,
                                                                         capsys, strict):
    options = ["--strict-missing"] if strict else []
    assert main(["train", str(data), "--target", "y", "--drop", "lbl", "--drop", "flag",
                 "--output", str(tmp_path / "m.vlm"), "--trees", "4", "--jobs", "2",
                 *options]) == 0
    table = pacsv.read_csv(data).select(["x", "c", "day"])
    gaps = table.set_column(1, "c", pa.array([None] + table.column("c").to_pylist()[1:]))
    pacsv.write_csv(gaps, tmp_path / "gaps.csv")
    status, out, err = run(["predict", tmp_path / "m.vlm", tmp_path / "gaps.csv",
                            tmp_path / "out.csv", "--jobs", "1"], capsys)
    if strict:
        assert status == 1
        # The file's first row is its line 2, after the header.
        assert err == ('velmoraine: error: column "c" has a missing value at row 2, but had '
                       "none during training\n")
    else:
        assert (status, err) == (0, "")
        predicted = pacsv.read_csv(tmp_path / "out.csv").column("prediction").to_numpy()
        assert np.isfinite(predicted).all() and len(predicted) == 240


def write_as(table, path, how):
    if how == "feather":
        feather.write_feather(table, path)
    elif how == "stream":
        with ipc.new_stream(path, table.schema) as writer:
            writer.write_table(table)
    elif how == "parquet":
        parquet.write_table(table, path)
    else:
        pacsv.write_csv(table, path)


@pytest.mark.parametrize("how, name", [("feather", "d.feather"), ("stream", "d.arrow"),
                                       ("parquet", "d.parquet"), ("csv", "d.txt")])
@pytest.mark.parametrize("target, classifier", [
    ("y", False), ("lbl", True), ("flag", True), ("lbl_dict", True), ("n", False)])
def test_every_data_format_and_the_task_from_the_target_type(tmp_path, data, capsys, how,
                                                             name, target, classifier):
    table = pacsv.read_csv(data)
    table = table.append_column("lbl_dict", table.column("lbl").dictionary_encode())
    table = table.append_column("n", pa.array(np.arange(table.num_rows) % 7))
    if how == "csv" and target == "lbl_dict":
        pytest.skip("CSV has no dictionary type")
    write_as(table, tmp_path / name, how)
    drops = [arg for other in ("y", "lbl", "flag", "lbl_dict", "n") if other != target
             for arg in ("--drop", other)]
    status, out, err = run(["train", tmp_path / name, "--target", target, "--output",
                            tmp_path / "m.vlm", "--trees", 4, *drops], capsys)
    assert (status, err) == (0, "")
    assert isinstance(velmoraine.load(tmp_path / "m.vlm"),
                      velmoraine.ForestClassifier if classifier else velmoraine.ForestRegressor)
    assert "on 240 rows and 3 columns" in out


@pytest.mark.parametrize("output", ["out.csv", "out.arrow", "out.parquet"])
def test_predict_reads_parquet_and_writes_the_output_format(tmp_path, data, capsys, output):
    model = tmp_path / "m.vlm"
    assert main(["train", str(data), "--target", "y", "--drop", "lbl", "--drop", "flag",
                 "--output", str(model), "--trees", "4"]) == 0
    table = pacsv.read_csv(data)
    write_as(table, tmp_path / "d.parquet", "parquet")
    status, out, err = run(["predict", model, tmp_path / "d.parquet", tmp_path / output,
                            "--batch-size", 100], capsys)
    assert (status, err) == (0, "")
    assert f"predicted 240 rows into {tmp_path / output}" in out
    written = {"out.csv": pacsv.read_csv, "out.arrow": feather.read_table,
               "out.parquet": parquet.read_table}[output](tmp_path / output)
    np.testing.assert_array_equal(written.column("prediction").to_numpy().astype(np.float32),
                                  velmoraine.load(model).predict(table.select(["x", "c", "day"])))


@pytest.mark.parametrize("how, name", [("csv", "d.csv"), ("feather", "d.feather"),
                                       ("parquet", "d.parquet")])
@pytest.mark.parametrize("output", ["out.csv", "out.parquet"])
def test_predict_refuses_an_input_that_names_a_column_twice(tmp_path, data, capsys, how, name,
                                                           output):
    model = tmp_path / "m.vlm"
    assert main(["train", str(data), "--target", "y", "--drop", "lbl", "--drop", "flag",
                 "--output", str(model), "--trees", "2"]) == 0
    table = pacsv.read_csv(data)
    write_as(table.append_column("x", table.column("c")), tmp_path / name, how)
    capsys.readouterr()
    status, out, err = run(["predict", model, tmp_path / name, tmp_path / output], capsys)
    assert (status, out) == (1, "")
    assert err == 'velmoraine: error: input file has duplicate column names: "x"\n'
    assert not (tmp_path / output).exists()


@pytest.mark.parametrize("options, params", [
    (["--missing", "x=-999"], {"missing_values": {"x": -999}}),
    (["--missing", "x=-999.0"], {"missing_values": {"x": -999.0}}),
    (["--missing", "c=b"], {"missing_values": {"c": "b"}}),
    (["--date", "day"], {"date_columns": {"day": "%Y-%m-%d"}}),
    (["--date", "day=%Y-%m-%d"], {"date_columns": {"day": "%Y-%m-%d"}}),
    (["--task", "classification", "--min-node-size", "3", "--max-features", "sqrt"],
     {"min_node_size": 3, "max_features": "sqrt"}),
    (["--max-features", "0.5", "--seed", "7"], {"max_features": 0.5, "random_state": 7}),
    (["--max-features", "2", "--max-depth", "3"], {"max_features": 2, "max_depth": 3}),
    (["--max-features", "log2"], {"max_features": "log2", "allow_new_missing": True}),
    (["--strict-missing", "--jobs", "2"], {"allow_new_missing": False}),
])
def test_train_options_reach_the_model(tmp_path, data, capsys, options, params):
    status, _, err = run(["train", data, "--target", "flag", "--drop", "y", "--drop", "lbl",
                          "--output", tmp_path / "m.vlm", "--trees", 4, *options], capsys)
    assert (status, err) == (0, "")
    estimator = velmoraine.load(tmp_path / "m.vlm")
    assert {name: estimator.get_params()[name] for name in params} == params


def test_one_hot_groups_and_dropped_rows_without_a_target(tmp_path, capsys):
    path = tmp_path / "hot.csv"
    rows = ["red,green,blue,y"] + [
        ",".join(["1" if i % 3 == k else "0" for k in range(3)] + [str(i % 3 * 2.0)])
        for i in range(60)] + ["1,0,0,"]
    path.write_text("\n".join(rows) + "\n")
    status, out, err = run(["train", path, "--target", "y", "--output", tmp_path / "m.vlm",
                            "--one-hot", "colour=red,green,blue", "--trees", 4], capsys)
    assert (status, err) == (0, "")
    assert "on 60 rows and 3 columns (1 rows without a target left out)" in out
    assert velmoraine.load(tmp_path / "m.vlm").one_hot_groups == {
        "colour": ["red", "green", "blue"]}
    status, out, _ = run(["info", tmp_path / "m.vlm"], capsys)
    assert "  red    one-hot group colour" in out


@pytest.mark.parametrize("argv, message", [
    (["train", "{data}", "--target", "nope", "--output", "{tmp}/m.vlm"],
     '{data} has no column "nope"'),
    (["train", "{data}", "--target", "y", "--drop", "zz", "--output", "{tmp}/m.vlm"],
     '{data} has no column "zz"'),
    (["train", "{tmp}/absent.csv", "--target", "y", "--output", "{tmp}/m.vlm"],
     "absent.csv"),
    (["train", "{tmp}/bad.csv", "--target", "y", "--output", "{tmp}/m.vlm"], "CSV"),
    (["train", "{data}", "--target", "lbl", "--task", "regression", "--output", "{tmp}/m.vlm"],
     'column "lbl" holds string, not numbers to regress on; use --task classification'),
    (["train", "{data}", "--target", "y", "--missing", "nope=1", "--output", "{tmp}/m.vlm"],
     'missing_values names an unknown column "nope"'),
    (["train", "{data}", "--target", "y", "--output", "{tmp}/no/such/dir/m.vlm"], ""),
    (["info", "{tmp}/garbage.vlm"], ""),
    (["predict", "{tmp}/garbage.vlm", "{data}", "{tmp}/out.csv"], ""),
    (["predict", "{tmp}/good.vlm", "{tmp}/bad.csv", "{tmp}/out.csv"],
     'prediction columns "x", "c", "day", "lbl" are missing from "{tmp}/bad.csv"'),
    (["predict", "{tmp}/good.vlm", "{tmp}/lacks.csv", "{tmp}/out.csv"],
     'prediction column "day" is missing from "{tmp}/lacks.csv"'),
    (["predict", "{tmp}/good.vlm", "{tmp}/lacks.csv", "{tmp}/out.parquet"],
     'prediction column "day" is missing from "{tmp}/lacks.csv"'),
    (["predict", "{tmp}/good.vlm", "{data}", "{tmp}/out.xlsx"],
     "cannot write a .xlsx file: the output's extension must be one of .csv, .txt, .arrow"),
    (["compile", "{tmp}/garbage.vlm", "{tmp}/predictor"], ""),
])
def test_failures_are_one_line_with_status_1(tmp_path, data, capsys, argv, message):
    (tmp_path / "bad.csv").write_text("a,b\n1,2,3\n")
    pacsv.write_csv(pacsv.read_csv(data).drop_columns(["day"]), tmp_path / "lacks.csv")
    (tmp_path / "garbage.vlm").write_bytes(b"not a model at all")
    assert main(["train", str(data), "--target", "y", "--drop", "flag", "--output",
                 str(tmp_path / "good.vlm"), "--trees", "2"]) == 0
    capsys.readouterr()
    names = {"data": data, "tmp": tmp_path}
    status, out, err = run([a.format(**names) for a in argv], capsys)
    assert status == 1 and out == ""
    assert err.startswith("velmoraine: error: ") and err.count("\n") == 1
    assert message.format(**names) in err
    assert "Traceback" not in err


def raise_(error):
    def raising(*args, **kwargs):
        raise error
    return raising


@pytest.mark.parametrize("argv, patched, error, status, line", [
    (["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm", "--seed", "-5"],
     None, None, 1, "velmoraine: error: "),
    (["info", "{tmp}/good.vlm"], "load", MemoryError(), 1, "velmoraine: error: out of memory"),
    (["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm"], "ForestRegressor._fit",
     MemoryError("not enough memory"), 1, "velmoraine: error: not enough memory"),
    (["info", "{tmp}/good.vlm"], "load", KeyboardInterrupt(), 130, "velmoraine: interrupted"),
    (["compile", "{tmp}/good.vlm", "{tmp}/p"], "ForestRegressor._compile", KeyboardInterrupt(),
     130, "velmoraine: interrupted"),
    (["predict", "{tmp}/good.vlm", "{data}", "{tmp}/o.parquet"], "ForestRegressor._predict_file",
     KeyboardInterrupt(), 130, "velmoraine: interrupted"),
    (["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm"], "ForestRegressor.save",
     KeyboardInterrupt(), 130, "velmoraine: interrupted"),
])
def test_overflow_memory_and_ctrl_c_end_in_one_line(tmp_path, data, capsys, monkeypatch, argv,
                                                    patched, error, status, line):
    from velmoraine import _estimators

    assert main(["train", str(data), "--target", "y", "--drop", "flag", "--drop", "lbl",
                 "--output", str(tmp_path / "good.vlm"), "--trees", "2"]) == 0
    capsys.readouterr()
    if patched is not None:
        owner, _, name = patched.rpartition(".")
        monkeypatch.setattr(getattr(_estimators, owner) if owner else _estimators, name,
                            raise_(error))
    got, _, err = run([a.format(data=data, tmp=tmp_path) for a in argv], capsys)
    assert got == status
    assert err.startswith(line) and err.count("\n") == 1 and "Traceback" not in err


@pytest.mark.parametrize("module", ["pyarrow", "velmoraine._cli"])
def test_ctrl_c_while_the_command_starts_is_one_line(tmp_path, module):
    # Ctrl-C arrives while a module of the command is still being imported.
    slow = tmp_path / "slow"
    path = slow.joinpath(*module.split(".")).with_suffix(".py")
    path.parent.mkdir(parents=True)
    if module == "velmoraine._cli":
        import velmoraine as package
        for name in os.listdir(os.path.dirname(package.__file__)):
            if name != "_cli.py":
                os.symlink(os.path.join(os.path.dirname(package.__file__), name),
                           path.parent / name)
    path.write_text("raise KeyboardInterrupt\n")
    done = command("info", tmp_path / "m.vlm", env=dict(os.environ, PYTHONPATH=str(slow)))
    assert (done.returncode, done.stderr) == (130, "velmoraine: interrupted\n")


def test_a_closed_standard_output_ends_quietly(tmp_path, data):
    assert main(["train", str(data), "--target", "y", "--drop", "flag", "--drop", "lbl",
                 "--output", str(tmp_path / "m.vlm"), "--trees", "2"]) == 0
    read, write = os.pipe()
    os.close(read)  # as `velmoraine info m | head -c1` once head has gone
    done = subprocess.run([sys.executable, "-m", "velmoraine", "info", tmp_path / "m.vlm"],
                          stdout=write, stderr=subprocess.PIPE, text=True)
    os.close(write)
    # The status of a process that SIGPIPE stopped, as a shell reports it.
    assert (done.returncode, done.stderr) == (141, "")


def test_a_reader_that_stops_early_ends_the_command_quietly(tmp_path):
    # Column names long enough that `info` writes more than a pipe holds.
    names = [f"column_{i:03d}_" + "n" * 400 for i in range(300)]
    table = pa.table({name: np.arange(4.0) + i for i, name in enumerate(names)} |
                     {"y": np.arange(4.0)})
    parquet.write_table(table, tmp_path / "wide.parquet")
    assert main(["train", str(tmp_path / "wide.parquet"), "--target", "y", "--output",
                 str(tmp_path / "m.vlm"), "--trees", "1"]) == 0
    # As `velmoraine info m | head -c1`: the reader takes one byte and goes.
    done = subprocess.run([f'"{sys.executable}" -m velmoraine info "{tmp_path / "m.vlm"}" '
                           '2> "$0" | head -c1 > /dev/null; exit "${PIPESTATUS[0]}"',
                           str(tmp_path / "err.txt")], shell=True, executable="/bin/bash")
    assert done.returncode == 141
    assert (tmp_path / "err.txt").read_text() == ""


@pytest.mark.parametrize("argv", [
    [],
    ["fly"],
    ["train", "{data}", "--output", "{tmp}/m.vlm"],
    ["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm", "--missing", "x"],
    ["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm", "--max-features", "most"],
    ["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm", "--trees", "many"],
    ["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm", "--date", "day",
     "--date", "x=%Y"],
    ["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm", "--task", "ranking"],
    ["predict", "{tmp}/m.vlm", "{data}", "out.csv", "--batch-size", "0"],
    ["predict", "{tmp}/m.vlm", "{data}", "out.csv", "--jobs", "0"],
    ["train", "{data}", "--target", "y", "--output", "{tmp}/m.vlm", "--jobs", "-2"],
    ["info"],
])
def test_usage_errors_have_status_2(tmp_path, data, capsys, argv):
    status, out, err = run([a.format(data=data, tmp=tmp_path) for a in argv], capsys)
    assert status == 2 and out == ""
    assert "error: " in err.splitlines()[-1] and "Traceback" not in err
    assert not (tmp_path / "{tmp}/m.vlm").exists()


def test_without_a_terminal_only_the_summary_is_printed(tmp_path, data):
    model = tmp_path / "m.vlm"
    train = command("train", data, "--target", "y", "--drop", "flag", "--output", model,
                    "--trees", 40, "--seed", 1)
    predict = command("predict", model, data, tmp_path / "out.csv", "--batch-size", 10)
    for done in (train, predict):
        assert (done.returncode, done.stderr) == (0, "")
        assert "\r" not in done.stdout
    assert len(train.stdout.splitlines()) == 3 and len(predict.stdout.splitlines()) == 1


def on_terminal(*argv):
    """Output of the CLI run with a pseudo-terminal as standard output and error."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.executable, [sys.executable, "-m", "velmoraine", *map(str, argv)])
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), b"".join(chunks).decode()


def test_on_a_terminal_bars_are_drawn_and_the_model_is_the_same(tmp_path, data):
    args = [data, "--target", "y", "--drop", "flag", "--trees", 40, "--seed", 1]
    assert command("train", *args, "--output", tmp_path / "quiet.vlm").returncode == 0
    status, shown = on_terminal("train", *args, "--output", tmp_path / "shown.vlm")
    assert status == 0
    assert "\rtraining [" in shown and "100% 40/40 trees" in shown
    assert shown.split("\r\n")[0].endswith("\x1b[K")  # the bar's line is ended before the summary
    assert (tmp_path / "quiet.vlm").read_bytes() == (tmp_path / "shown.vlm").read_bytes()
    status, shown = on_terminal("predict", tmp_path / "shown.vlm", data, tmp_path / "out.csv",
                                "--batch-size", 100)
    assert status == 0 and "100% 240 rows" in shown


def test_the_console_script_runs_the_same_command(data):
    script = os.path.join(os.path.dirname(sys.executable), "velmoraine")
    if not os.path.exists(script):
        pytest.skip("velmoraine is not installed as a console script next to this Python")
    done = subprocess.run([script, "info", str(data)], capture_output=True, text=True)
    assert done.returncode == 1 and done.stderr.startswith("velmoraine: error: ")
    assert subprocess.run([script, "--help"], capture_output=True, text=True).stdout == (
        command("--help").stdout)


@pytest.mark.parametrize("argv, message", [
    (["train", "d.csv", "--target", "y", "--output", "m.vlm", "--trees", "-5"],
     "argument --trees: must be a whole number from 1 to 2^64-1, not -5"),
    (["train", "d.csv", "--target", "y", "--output", "m.vlm", "--trees", "0"],
     "argument --trees: must be a whole number from 1 to 2^64-1, not 0"),
    (["train", "d.csv", "--target", "y", "--output", "m.vlm", "--trees", "1e30"],
     "argument --trees: must be a whole number from 1 to 2^64-1, not 1e30"),
    (["train", "d.csv", "--target", "y", "--output", "m.vlm", "--trees", str(2**64)],
     f"argument --trees: must be a whole number from 1 to 2^64-1, not {2**64}"),
    (["train", "d.csv", "--target", "y", "--output", "m.vlm", "--min-node-size", "two"],
     "argument --min-node-size: must be a whole number from 2 to 2^64-1, not two"),
    (["train", "d.csv", "--target", "y", "--output", "m.vlm", "--min-node-size", "1"],
     "argument --min-node-size: must be a whole number from 2 to 2^64-1, not 1"),
    (["train", "d.csv", "--target", "y", "--output", "m.vlm", "--max-depth", "0"],
     "argument --max-depth: must be a whole number from 1 to 2^64-1, not 0"),
    (["train", "d.csv", "--target", "y", "--output", "m.vlm", "--max-levels", str(2**64)],
     f"argument --max-levels: must be all or a whole number from 2 to 2^64-1, not {2**64}"),
    (["predict", "m.vlm", "in.csv", "out.csv", "--batch-size", "-1"],
     "argument --batch-size: must be a whole number from 1 to 2^64-1, not -1"),
    (["predict", "m.vlm", "in.csv", "out.csv", "--batch-size", str(2**70)],
     f"argument --batch-size: must be a whole number from 1 to 2^64-1, not {2**70}"),
    (["predict", "m.vlm", "in.csv", "out.csv", "--jobs", str(2**64)],
     f"argument --jobs: must be -1 (every core) or a whole number from 1 to 2^64-1, not "
     f"{2**64}"),
])
def test_a_bad_count_is_a_usage_error_naming_the_option(capsys, argv, message):
    got, _, err = run(argv, capsys)
    assert got == 2 and err.rstrip().endswith(message) and "Traceback" not in err


@pytest.mark.parametrize("argv, message", [
    (["train", "{data}", "--target", "y", "--drop", "flag", "--drop", "y", "--output",
      "{tmp}/m.vlm"], "velmoraine train: error: argument --drop: cannot drop the target "
                      'column "y"'),
    (["--version", "extra"], "velmoraine: error: argument --version: takes no other argument, "
                             "got 'extra'"),
    (["--version", "info", "{tmp}/m.vlm"], "velmoraine: error: argument --version: takes no "
                                           "other argument, got 'info'"),
    (["--vers", "info", "{tmp}/m.vlm"], "velmoraine: error: argument --version: takes no "
                                        "other argument"),
    # Refused before the model is read: it does not exist.
    (["predict", "{tmp}/absent.vlm", "{data}", ""], "velmoraine predict: error: argument "
                                                    "OUTPUT: must be a path, not empty"),
    (["compile", "{tmp}/absent.vlm", ""], "velmoraine compile: error: argument OUTPUT: must "
                                          "be a path, not empty"),
    (["train", "{data}", "--target", "y", "--output", ""], "velmoraine train: error: argument "
                                                           "--output: must be a path, not "
                                                           "empty"),
])
def test_contradictory_arguments_are_usage_errors(tmp_path, data, capsys, argv, message):
    status, out, err = run([a.format(data=data, tmp=tmp_path) for a in argv], capsys)
    assert (status, out) == (2, "")
    assert err.splitlines()[-1] == message
    assert not (tmp_path / "m.vlm").exists()


def test_version(capsys):
    assert run(["--version"], capsys)[:2] == (0, f"velmoraine {velmoraine.__version__}\n")


@pytest.mark.parametrize("target, drops", [("y", ["lbl", "flag"]), ("lbl", ["y", "flag"])],
                         ids=["regression", "classification"])
def test_train_gives_the_model_of_the_library_fit_with_the_same_seed(tmp_path, data, capsys,
                                                                     target, drops):
    options = [arg for name in drops for arg in ("--drop", name)]
    status, _, _ = run(["train", data, "--target", target, *options, "--seed", 7, "--trees", 60,
                        "--output", tmp_path / "cli.vlm"], capsys)
    assert status == 0
    table = read_table(str(data))
    make = velmoraine.ForestRegressor if target == "y" else velmoraine.ForestClassifier
    model = make(random_state=7, n_trees=60).fit(table.drop_columns([target, *drops]),
                                                 table.column(target).to_pandas())
    model.save(tmp_path / "library.vlm")
    assert (tmp_path / "cli.vlm").read_bytes() == (tmp_path / "library.vlm").read_bytes()


def test_a_csv_file_read_with_progress_is_the_table_read_without(tmp_path):
    # Over several reader blocks, with a column that turns from integers to numbers and one
    # from numbers to texts only after the first block: a reader that fixed the types from
    # its first block would give another table.
    path = tmp_path / "large.csv"
    rows = 150_000
    with open(path, "w") as file:
        file.write("a,b,c\n")
        for i in range(rows):
            last = i == rows - 1
            file.write(f"{'1.5' if last else i},{'text' if last else i / 7},{'NA' if i % 5 else i}\n")
    seen = []
    table = read_table(str(path), lambda done, size: seen.append((done, size)))
    assert table.equals(read_table(str(path)))
    assert table.schema.types == [pa.float64(), pa.string(), pa.int64()]
    size = os.path.getsize(path)
    assert len(seen) > 2 and seen[-1] == (size, size)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("unit, seconds, fraction, done, note, shown", [
    ("trees", 2.0, 0.25, 500, "500/2,000 trees", "500/2,000 trees, 250 trees/s, 0:06 left"),
    ("rows", 4.0, 0.5, 10**6, "1,000,000 rows", "1,000,000 rows, 250,000 rows/s, 0:04 left"),
    ("trees", 3725.0, 0.5, 100, "100/200 trees", "100/200 trees, 0 trees/s, 1:02:05 left"),
    ("trees", 10.0, 1.0, 2000, "2,000/2,000 trees", "2,000/2,000 trees, 200 trees/s"),
    ("rows", 1.0, 0.0, 0, "0 rows", "0 rows"),
])
def test_bars_show_the_rate_and_the_time_left(monkeypatch, unit, seconds, fraction, done, note,
                                              shown):
    now = [100.0]
    monkeypatch.setattr(_cli.time, "monotonic", lambda: now[0])
    stream = Terminal()
    bar = ProgressBar("work", unit, stream)
    now[0] += seconds
    bar.update(fraction, done, note)
    assert stream.getvalue().endswith(f"% {shown}\x1b[K")
