import csv
import inspect
import os
import shutil
import stat
import subprocess

import numpy as np
import pyarrow as pa
import pytest

import velmoraine
from velmoraine import _core
from velmoraine._core import ClassifierForest, Encoder, Forest

CLASSES = [(5, "low"), (5, "mid"), (3, "7")]
CMAKE = shutil.which(os.environ.get("CMAKE") or "cmake")
needs_cmake = pytest.mark.skipif(CMAKE is None, reason="needs CMake and a C++ compiler")


def settings(**changes):
    values = dict(n_trees=6, min_node_size=5, bootstrap_fraction=None, bootstrap_max=None,
                  sample_rows=None, replacement=False, max_node_samples=320, cutoff_divisor=10.0,
                  seed=3, oob=False, random_splitter=False, max_features_kind=2,
                  max_features_value=0.8, tracking_indices=None)
    values.update(changes)
    return values


def batch_of(rows, seed):
    rng = np.random.default_rng(seed)
    return pa.record_batch({
        "size": pa.array(rng.normal(size=rows)),
        "shape, \"kind\"": pa.array(rng.choice(["round", "square", "flat, wide"], rows)),
    })


def metadata_of(batch):
    return ([(0, "")] * batch.num_columns, [], [], [("target", (5, "price"))])


@pytest.fixture(scope="module")
def fitted():
    batch = batch_of(400, seed=0)
    metadata = metadata_of(batch)
    encoder, codes, _ = Encoder.fit(batch, metadata[0], 3, False, [], [])
    tables = dict(cutoff_values=encoder.cutoff_values, cutoff_offsets=encoder.cutoff_offsets,
                  feature_group_ids=encoder.feature_group_ids)
    size = np.asarray(batch.column("size"))
    forest = Forest.fit(codes, (size * 3 + codes[:, -1]).astype(np.float32), **tables,
                        split_prior_rows=3.0, **settings())
    labels = np.digitize(size, [-0.5, 0.5]).astype(np.uint32)
    classifier = ClassifierForest.fit(codes, labels, 3, **tables, class_weight_power=0.75,
                                      **settings())
    return encoder, forest, classifier, metadata


@pytest.fixture
def build_env(tmp_path, monkeypatch):
    """A TMPDIR of the test's own, to see that build directories go away."""
    base = tmp_path / "tmp"
    base.mkdir()
    monkeypatch.setenv("TMPDIR", str(base))
    return base


def test_the_compile_functions_follow_the_other_model_functions_with_text_signatures():
    names = [name for name in vars(_core) if name.startswith("_") and callable(getattr(_core, name))
             and not name.startswith("__")]
    assert names[6:11] == ["_load_model", "_predict_regression_file",
                           "_predict_classification_file", "_compile_regression",
                           "_compile_classification"]
    assert str(inspect.signature(_core._compile_regression)) == (
        "(encoder, forest, metadata, output, portable=False)")
    assert str(inspect.signature(_core._compile_classification)) == (
        "(encoder, forest, metadata, classes, output, portable=False)")


@pytest.mark.parametrize("call, error", [
    (lambda e, f, c, m, o: _core._compile_regression(e, c, m, o), TypeError),
    (lambda e, f, c, m, o: _core._compile_regression(f, f, m, o), TypeError),
    (lambda e, f, c, m, o: _core._compile_regression(e, f, m[:3], o), TypeError),
    (lambda e, f, c, m, o: _core._compile_regression(e, f, m, o.encode()), TypeError),
    (lambda e, f, c, m, o: _core._compile_classification(e, f, m, CLASSES, o), TypeError),
    (lambda e, f, c, m, o: _core._compile_classification(e, c, m, [(256, "x")], o),
     OverflowError),
    (lambda e, f, c, m, o: _core._compile_regression(
        e, f, ([(0, "")], [], [], []), o), ValueError),
    (lambda e, f, c, m, o: _core._compile_classification(e, c, m, CLASSES[:2], o), ValueError),
])
def test_argument_and_validation_errors_come_before_any_build(tmp_path, build_env, fitted, call,
                                                              error, monkeypatch):
    encoder, forest, classifier, metadata = fitted
    monkeypatch.setenv("CMAKE", "false")
    with pytest.raises(error) as raised:
        call(encoder, forest, classifier, metadata, str(tmp_path / "predictor"))
    if error is ValueError:
        assert raised.value.args[0] in ("saved missing-value metadata has the wrong length",
                                        "saved classifier class dimensions are inconsistent")
    assert os.listdir(build_env) == [] and sorted(os.listdir(tmp_path)) == ["tmp"]


@pytest.mark.parametrize("tool, message", [
    ("false", "build tool failed to build the standalone predictor (exit status 1)"),
    ("velmoraine-no-such-cmake",
     'build tool "velmoraine-no-such-cmake" failed to run: No such file or directory'),
])
def test_a_failed_build_leaves_the_output_and_no_build_directory(tmp_path, build_env, fitted,
                                                                 monkeypatch, tool, message):
    encoder, forest, _, metadata = fitted
    output = tmp_path / "predictor"
    output.write_bytes(b"old predictor")
    monkeypatch.setenv("CMAKE", tool)
    with pytest.raises(ValueError) as raised:
        _core._compile_regression(encoder, forest, metadata, str(output))
    assert raised.value.args == (message,)
    assert output.read_bytes() == b"old predictor"
    assert os.listdir(build_env) == [] and sorted(os.listdir(tmp_path)) == ["predictor", "tmp"]


def installed_package():
    return os.path.dirname(velmoraine.__file__)


@needs_cmake
@pytest.mark.parametrize("requested, found", [("0.1.1", True), ("0.1.0", False), ("0.1", False)])
def test_the_installed_library_is_found_by_its_exact_version_and_links(tmp_path, requested,
                                                                        found):
    project = tmp_path / "project"
    project.mkdir()
    (project / "CMakeLists.txt").write_text(f"""
cmake_minimum_required(VERSION 3.24)
project(consumer LANGUAGES CXX)
find_package(velmoraine {requested} EXACT REQUIRED CONFIG)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE velmoraine::core)
""")
    (project / "main.cpp").write_text("""
#include <cstdio>
#include "compiled/build_info.h"
#include "common/quote.h"
int main() {
    std::puts(velmoraine::quoted_name(velmoraine::library_version()).c_str());
}
""")
    build = tmp_path / "build"
    configure = subprocess.run(
        [CMAKE, "-S", project, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
         f"-Dvelmoraine_DIR={installed_package()}/cmake"], capture_output=True, text=True)
    assert (configure.returncode == 0) == found, configure.stderr
    if found:
        subprocess.run([CMAKE, "--build", build], check=True, capture_output=True)
        ran = subprocess.run([build / "consumer"], check=True, capture_output=True, text=True)
        assert ran.stdout == '"0.1.1"\n'


def write_csv(path, batch):
    columns = [batch.column(i).to_pylist() for i in range(batch.num_columns)]
    with open(path, "w", newline="") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(batch.schema.names)
        writer.writerows([repr(v) if isinstance(v, float) else v for v in row]
                         for row in zip(*columns))


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


@pytest.fixture
def awkward_build_env(tmp_path, monkeypatch):
    """A TMPDIR whose name needs escaping in the generated source: a space, "$" and a byte
    that is not UTF-8 (CMake itself takes no build directory with a quote, a backslash or
    a semicolon)."""
    base = tmp_path / "tmp $HOME \udcff"
    base.mkdir()
    monkeypatch.setenv("TMPDIR", str(base))
    return base


@needs_cmake
def test_a_compiled_regression_predictor_predicts_a_csv_as_predict_encoded(
        tmp_path, awkward_build_env, fitted):
    encoder, forest, _, metadata = fitted
    predictor = tmp_path / "predictor"
    predictor.write_bytes(b"old predictor")
    _core._compile_regression(encoder, forest, metadata, str(predictor))
    assert os.listdir(awkward_build_env) == []
    assert os.stat(predictor).st_mode & stat.S_IXUSR
    batch = batch_of(300, seed=5)
    write_csv(tmp_path / "in.csv", batch)
    subprocess.run([predictor, tmp_path / "in.csv", tmp_path / "out.csv", "--batch-size", "64"],
                   check=True)
    header, rows = read_csv(tmp_path / "out.csv")
    assert header == ["prediction"]
    predicted = np.array([float(row[0]) for row in rows], np.float32)
    np.testing.assert_array_equal(predicted, forest.predict_encoded(encoder, batch, metadata[0]))


@needs_cmake
def test_a_compiled_classification_predictor_gives_labels_and_probabilities(
        tmp_path, build_env, fitted, monkeypatch):
    encoder, _, classifier, metadata = fitted
    monkeypatch.chdir(tmp_path)
    _core._compile_classification(encoder, classifier, metadata, CLASSES, "predictor")
    assert sorted(os.listdir(tmp_path)) == ["predictor", "tmp"] and os.listdir(build_env) == []
    batch = batch_of(250, seed=6)
    write_csv("in.csv", batch)
    subprocess.run(["./predictor", "in.csv", "labels.csv"], check=True)
    subprocess.run(["./predictor", "--proba", "in.csv", "proba.csv", "--batch-size=7"],
                   check=True)
    header, rows = read_csv("labels.csv")
    assert header == ["prediction"]
    indices = classifier.predict_encoded(encoder, batch, metadata[0])
    assert [row[0] for row in rows] == [CLASSES[i][1] for i in indices]
    header, rows = read_csv("proba.csv")
    assert header == ["proba_low", "proba_mid", "proba_7"]
    np.testing.assert_array_equal(np.array(rows, dtype=np.float64).astype(np.float32),
                                  classifier.predict_proba_encoded(encoder, batch, metadata[0]))
    failed = subprocess.run(["./predictor", "in.csv"], capture_output=True, text=True)
    assert (failed.returncode, failed.stderr) == (
        2, "missing file names: expected INPUT and OUTPUT (see --help)\n")
    failed = subprocess.run(["./predictor", "absent.csv", "out.csv"], capture_output=True)
    assert failed.returncode == 1 and not os.path.exists("out.csv")
    usage = subprocess.run(["./predictor", "--help"], capture_output=True, text=True, check=True)
    assert usage.stdout.startswith("usage: ./predictor INPUT OUTPUT")
