"""The standalone predictor takes and refuses exactly the files `predict_file` does: every
input format into every output format, the output's format from its extension."""

import os
import subprocess

import numpy as np
import pytest

from test_compile import needs_cmake
from test_file_faults import damaged, message, raised
from test_file_formats import (DUPLICATED, expected, frame, models, read_back,  # noqa: F401
                               values, write_input, write_with_names)

pytestmark = needs_cmake

SOURCES = ["rows.csv", "rows.arrow", "rows.stream.arrow", "rows.parquet"]


@pytest.fixture(scope="module")
def predictor(models, tmp_path_factory):
    path = tmp_path_factory.mktemp("predictor") / "predictor"
    models["classifier"].compile(path)
    return path


def run(predictor, *arguments):
    return subprocess.run([predictor, *map(str, arguments)], capture_output=True, text=True)


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("output", ["out.csv", "out.txt", "out", "out.arrow", "out.feather",
                                    "out.parquet"])
@pytest.mark.parametrize("proba", [False, True])
def test_every_input_into_every_output_format_predicts_as_predict_file(
        frame, models, predictor, tmp_path, source, output, proba):
    write_input(frame, tmp_path / source)
    options = ["--proba"] if proba else []
    ran = run(predictor, tmp_path / source, tmp_path / output, "--batch-size", 150, *options)
    assert (ran.returncode, ran.stderr) == (0, "")
    written = read_back(tmp_path / output)
    models["classifier"].predict_file(tmp_path / source, tmp_path / f"module-{output}",
                                      batch_size=150, proba=proba)
    by_module = read_back(tmp_path / f"module-{output}")
    assert written.column_names == by_module.column_names
    if output.endswith((".arrow", ".feather", ".parquet")):
        assert written.schema == by_module.schema
    np.testing.assert_array_equal(values(written, proba), values(by_module, proba))
    np.testing.assert_array_equal(values(written, proba),
                                  expected(models["classifier"], frame, proba).astype(
                                      np.float32 if proba else str))


def refusal(model, source, output):
    with pytest.raises(ValueError) as raised:
        model.predict_file(source, output)
    return raised.value.args[0]


@pytest.mark.parametrize("output", ["out.json", "out.xlsx", "out.PNG", "out."])
def test_an_output_format_that_cannot_be_written_is_refused_as_predict_file_refuses_it(
        frame, models, predictor, tmp_path, output):
    write_input(frame, tmp_path / "rows.parquet")
    message = refusal(models["classifier"], tmp_path / "rows.parquet", tmp_path / output)
    assert message.startswith(f"cannot write a {os.path.splitext(output)[1]} file: ")
    ran = run(predictor, tmp_path / "rows.parquet", tmp_path / output)
    assert (ran.returncode, ran.stdout, ran.stderr) == (1, "", message + "\n")
    assert os.listdir(tmp_path) == ["rows.parquet"]


@pytest.mark.parametrize("extra, duplicates", DUPLICATED)
@pytest.mark.parametrize("source", SOURCES)
def test_an_input_that_names_a_column_twice_is_refused_as_predict_file_refuses_it(
        frame, models, predictor, tmp_path, extra, duplicates, source):
    write_with_names(frame, tmp_path / source, extra)
    message = refusal(models["classifier"], tmp_path / source, tmp_path / "out.parquet")
    assert message == f"input file has duplicate column names: {duplicates}"
    ran = run(predictor, tmp_path / source, tmp_path / "out.csv")
    assert (ran.returncode, ran.stdout, ran.stderr) == (1, "", message + "\n")
    assert os.listdir(tmp_path) == [source]


@pytest.mark.parametrize("fault", ["missing input", "damaged footer", "truncated", "full disk"])
def test_a_failure_is_reported_as_predict_file_reports_it(frame, models, predictor, tmp_path,
                                                          fault):
    source, target = tmp_path / "rows.parquet", tmp_path / "out.csv"
    if fault == "missing input":
        source = tmp_path / "absent.csv"
    elif fault == "full disk":
        write_input(frame, source)
        os.symlink("/dev/full", target)
    else:
        source = damaged(tmp_path, "in.parquet" if fault == "damaged footer" else "in.arrow",
                         "footer" if fault == "damaged footer" else "truncated")
    error = raised(lambda: models["classifier"].predict_file(source, target))
    ran = run(predictor, source, target)
    assert (ran.returncode, ran.stdout, ran.stderr) == (1, "", message(error) + "\n")
