import inspect
import os
import random
import stat

import numpy as np
import pyarrow as pa
import pytest

import velmoraine
from velmoraine import _core
from velmoraine._core import ClassifierForest, Encoder, Forest
from forest_data import fit_args


def training_batch(n_rows=300, seed=0):
    rng = np.random.default_rng(seed)
    red = rng.integers(0, 2, n_rows)
    return pa.record_batch({
        "size": pa.array(np.where(rng.random(n_rows) < 0.1, np.nan, rng.random(n_rows) * 10)),
        "shape": pa.array(rng.choice(["round", "square", "flat"], n_rows)),
        "red": pa.array(red, pa.int8()),
        "blue": pa.array(1 - red, pa.int8()),
        "weight": pa.array(rng.normal(0, 1, n_rows)),
    })


METADATA = (
    [(1, ""), (0, ""), (0, ""), (0, ""), (4, "-999.5")],
    [("colour", [2, 3])],
    [],
    [("target", (5, "price")), ("big", (3, "-9223372036854775808"))],
)
CLASSES = [(5, "low"), (5, "mid"), (3, "7")]


@pytest.fixture(scope="module")
def fitted():
    batch = training_batch()
    encoder, codes, _ = Encoder.fit(batch, METADATA[0], 3, False, METADATA[1], [])
    rng = np.random.default_rng(1)
    y = (codes[:, 0] + rng.normal(0, 0.1, len(codes))).astype(np.float32)
    labels = (codes[:, 0] % 3).astype(np.uint32)
    tables = dict(cutoff_values=encoder.cutoff_values, cutoff_offsets=encoder.cutoff_offsets,
                  feature_group_ids=encoder.feature_group_ids)
    regression_args = fit_args(np.zeros((1, 1), np.float32), y, n_trees=8, oob=True)
    regression_args.update(x=codes, **tables)
    forest = Forest.fit(**regression_args)
    classification_args = {k: v for k, v in regression_args.items()
                           if k not in ("y", "split_prior_rows")}
    classification_args.update(y=labels, n_classes=3, class_weight_power=0.75)
    classifier = ClassifierForest.fit(**classification_args)
    x = np.random.default_rng(2).random((50, codes.shape[1]), dtype=np.float32) * 4
    return encoder, forest, classifier, x


def test_functions_are_registered_after_the_planning_functions_with_text_signatures():
    names = [name for name in vars(_core) if name.startswith("_") and callable(getattr(_core, name))
             and not name.startswith("__")]
    assert names[:7] == ["_fit_plan", "_sample_indices", "_defaults", "_resolve_replacement",
                         "_save_regression", "_save_classification", "_load_model"]
    assert str(inspect.signature(_core._save_regression)) == "(path, encoder, forest, metadata)"
    assert str(inspect.signature(_core._save_classification)) == (
        "(path, encoder, forest, metadata, classes)")
    assert str(inspect.signature(_core._load_model)) == "(path)"


def test_a_saved_regression_model_loads_back(tmp_path, fitted):
    encoder, forest, _, x = fitted
    path = tmp_path / "model.vlm"
    assert _core._save_regression(str(path), encoder, forest, METADATA) is None
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert os.listdir(tmp_path) == ["model.vlm"]
    kind, loaded_encoder, loaded, none, metadata, classes = _core._load_model(str(path))
    assert (kind, none, classes) == (0, None, [])
    assert type(loaded_encoder) is Encoder and type(loaded) is Forest
    assert metadata == tuple(list(field) for field in METADATA)
    for name in ("input_names", "logical_names", "date_layout"):
        assert getattr(loaded_encoder, name) == getattr(encoder, name)
    for name in ("cutoff_values", "cutoff_offsets", "encoded_to_raw", "feature_group_ids"):
        np.testing.assert_array_equal(getattr(loaded_encoder, name), getattr(encoder, name))
    for column in range(len(encoder.logical_names)):
        assert loaded_encoder.metadata(column) == encoder.metadata(column)
    assert loaded.n_trees == forest.n_trees and loaded.tree_structures == forest.tree_structures
    np.testing.assert_array_equal(loaded.predict(x), forest.predict(x))
    np.testing.assert_array_equal(loaded.feature_importances, forest.feature_importances)
    assert forest.oob_prediction is not None and loaded.oob_prediction is None


def test_a_saved_classification_model_loads_back(tmp_path, fitted):
    encoder, _, classifier, x = fitted
    path = tmp_path / "model.vlm"
    _core._save_classification(str(path), encoder, classifier, METADATA, CLASSES)
    kind, _, none, loaded, metadata, classes = _core._load_model(str(path))
    assert (kind, none) == (1, None)
    assert type(loaded) is ClassifierForest
    assert classes == CLASSES and metadata == tuple(list(field) for field in METADATA)
    np.testing.assert_array_equal(loaded.predict_proba(x), classifier.predict_proba(x))
    assert loaded.oob_decision_function is None


def test_saving_twice_gives_the_same_bytes(tmp_path, fitted):
    encoder, forest, _, _ = fitted
    first, second = tmp_path / "a", tmp_path / "b"
    _core._save_regression(str(first), encoder, forest, METADATA)
    _core._save_regression(str(second), encoder, forest, METADATA)
    data = first.read_bytes()
    assert data == second.read_bytes()
    assert data[:15] == bytes.fromhex("564C4D0001000000 05302E312E31 00".replace(" ", ""))


def replaced(index, value):
    fields = list(METADATA)
    fields[index] = value
    return tuple(fields)


@pytest.mark.parametrize("call, error", [
    (lambda p, e, f, c: _core._save_regression(p, e, f, METADATA[:3]), TypeError),
    (lambda p, e, f, c: _core._save_regression(p, e, f, list(METADATA)), TypeError),
    (lambda p, e, f, c: _core._save_regression(p, e, f, replaced(0, "markers")), TypeError),
    (lambda p, e, f, c: _core._save_regression(p, e, f, replaced(0, [[1, ""]])), TypeError),
    (lambda p, e, f, c: _core._save_regression(p, e, f, replaced(0, [(256, "")])), OverflowError),
    (lambda p, e, f, c: _core._save_regression(p, e, f, replaced(0, [(-1, "")])), OverflowError),
    (lambda p, e, f, c: _core._save_regression(p, e, f, replaced(1, [("g", [-1])])), OverflowError),
    (lambda p, e, f, c: _core._save_regression(p, e, f, replaced(2, [(0,)])), TypeError),
    (lambda p, e, f, c: _core._save_regression(p, e, f, replaced(3, [("n", [5, "x"])])), TypeError),
    (lambda p, e, f, c: _core._save_regression(p.encode(), e, f, METADATA), TypeError),
    (lambda p, e, f, c: _core._save_regression(p, f, f, METADATA), TypeError),
    (lambda p, e, f, c: _core._save_regression(p, e, c, METADATA), TypeError),
    (lambda p, e, f, c: _core._save_classification(p, e, f, METADATA, CLASSES), TypeError),
    (lambda p, e, f, c: _core._save_classification(p, e, c, METADATA, [[5, "x"]]), TypeError),
    (lambda p, e, f, c: _core._save_classification(p, e, c, METADATA, "abc"), TypeError),
])
def test_argument_errors_come_before_any_file_is_touched(tmp_path, fitted, call, error):
    encoder, forest, classifier, _ = fitted
    with pytest.raises(error):
        call(str(tmp_path / "model.vlm"), encoder, forest, classifier)
    assert os.listdir(tmp_path) == []


def test_an_invalid_model_is_not_written_and_an_old_file_stays(tmp_path, fitted):
    encoder, forest, classifier, _ = fitted
    path = tmp_path / "model.vlm"
    with pytest.raises(ValueError, match="^saved missing-value metadata has the wrong length$"):
        _core._save_regression(str(path), encoder, forest, replaced(0, METADATA[0][:-1]))
    assert os.listdir(tmp_path) == []
    path.write_bytes(b"old")
    with pytest.raises(ValueError, match="^saved classifier class dimensions are inconsistent$"):
        _core._save_classification(str(path), encoder, classifier, METADATA, CLASSES[:2])
    with pytest.raises(ValueError, match="^saved model contains an invalid boolean$"):
        _core._save_regression(str(path), encoder, forest, replaced(0, [(2, "yes")] * 5))
    assert path.read_bytes() == b"old" and os.listdir(tmp_path) == ["model.vlm"]


def test_a_save_whose_rename_fails_leaves_the_target_and_no_temporary_file(tmp_path, fitted):
    encoder, forest, _, _ = fitted
    target = tmp_path / "occupied"
    target.mkdir()
    (target / "inside").write_bytes(b"kept")
    with pytest.raises(ValueError) as raised:
        _core._save_regression(str(target), encoder, forest, METADATA)
    assert raised.value.args[0].startswith(f'could not save "{target}": ')
    assert os.listdir(tmp_path) == ["occupied"] and os.listdir(target) == ["inside"]


def test_a_bare_file_name_saves_in_the_current_directory(tmp_path, fitted, monkeypatch):
    encoder, forest, _, _ = fitted
    monkeypatch.chdir(tmp_path)
    _core._save_regression("model.bin", encoder, forest, METADATA)
    assert os.listdir(tmp_path) == ["model.bin"]
    assert _core._load_model("model.bin")[0] == 0


def test_load_failures(tmp_path):
    missing = tmp_path / 'no"such'
    with pytest.raises(ValueError) as raised:
        _core._load_model(str(missing))
    assert raised.value.args == (
        f'could not open "{tmp_path}/no\\"such": No such file or directory',)
    for content in (b"", b"VLM\x00\x01\x00\x00", b"VLM\x00\x02\x00\x00\x00\x00"):
        missing.write_bytes(content)
        with pytest.raises(ValueError, match="^unsupported or malformed Velmoraine model$"):
            _core._load_model(str(missing))
    with pytest.raises(TypeError):
        _core._load_model(None)


def test_only_regular_files_are_read(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for path in (str(fifo), "/dev/zero"):
        with pytest.raises(ValueError) as raised:
            _core._load_model(path)
        assert raised.value.args == (f'could not read "{path}": not a regular file',)


@pytest.fixture(scope="module")
def model_bytes(fitted, tmp_path_factory):
    encoder, forest, classifier, _ = fitted
    directory = tmp_path_factory.mktemp("models")
    _core._save_regression(str(directory / "r"), encoder, forest, METADATA)
    _core._save_classification(str(directory / "c"), encoder, classifier, METADATA, CLASSES)
    return [(directory / "r").read_bytes(), (directory / "c").read_bytes()]


def test_every_truncation_is_a_value_error(tmp_path, model_bytes):
    path = tmp_path / "cut.vlm"
    for data in model_bytes:
        path.write_bytes(data + b"\x00")
        with pytest.raises(ValueError, match="^saved model contains trailing data$"):
            _core._load_model(str(path))
        for length in range(len(data)):
            path.write_bytes(data[:length])
            with pytest.raises(ValueError) as raised:
                _core._load_model(str(path))
            expected = ("unsupported or malformed Velmoraine model" if length < 8
                        else "could not decode model: ")
            assert raised.value.args[0].startswith(expected)


def test_flipped_bytes_load_cleanly_or_fail_with_a_value_error(tmp_path, fitted, model_bytes):
    x = fitted[3]
    path = tmp_path / "flipped.vlm"
    rng = random.Random(3)
    for data in model_bytes:
        for _ in range(300):
            changed = bytearray(data)
            for _ in range(rng.randint(1, 3)):
                changed[rng.randrange(8, len(changed))] ^= 1 << rng.randrange(8)
            path.write_bytes(bytes(changed))
            try:
                loaded = _core._load_model(str(path))
            except ValueError:
                continue
            forest = loaded[2] if loaded[0] == 0 else loaded[3]
            forest.predict(x)


@pytest.mark.parametrize("dates, old, new, message", [
    ([], b"\x06colour\x02\x02\x03", b"\x06colour\x02\x02\x05",
     "saved one-hot group metadata names a column that does not exist"),
    ([(4, "%Y")], b"\x01\x04\x02%Y", b"\x01\xfb\x00\x01\x02%Y",
     "saved date column metadata names a column that does not exist"),
])
def test_metadata_naming_a_missing_column_is_a_value_error(tmp_path, fitted, dates, old, new,
                                                           message):
    encoder, forest, _, _ = fitted
    path = tmp_path / "model.vlm"
    _core._save_regression(str(path), encoder, forest, (METADATA[0], METADATA[1], dates,
                                                         METADATA[3]))
    data = path.read_bytes()
    assert data.count(old) == 1
    path.write_bytes(data.replace(old, new))
    for load in (_core._load_model, velmoraine.load):
        with pytest.raises(ValueError, match=f"^{message}$"):
            load(str(path))


@pytest.mark.parametrize("settings", [
    dict(class_weight={"a": 0.0, "b": 2.5}),
    dict(random_state=2**64 - 1, missing_values={"x": -999}),
    dict(one_hot_groups=None, class_weight="balanced", random_state=2**63),
])
def test_every_setting_comes_back_from_the_model_file(tmp_path, settings):
    rng = np.random.default_rng(3)
    frame = pa.table({"x": rng.integers(0, 5, 60).astype(float), "z": rng.normal(size=60)})
    labels = np.where(rng.random(60) < 0.5, "a", "b")
    model = velmoraine.ForestClassifier(n_trees=3, **settings).fit(frame, labels)
    model.save(tmp_path / "m.vlm")
    loaded = velmoraine.load(tmp_path / "m.vlm")
    assert {name: loaded.get_params()[name] for name in settings} == settings
    loaded.save(tmp_path / "again.vlm")
    assert (tmp_path / "again.vlm").read_bytes() == (tmp_path / "m.vlm").read_bytes()


def test_a_setting_that_is_no_literal_is_refused(tmp_path):
    model = velmoraine.ForestClassifier(n_trees=2, class_weight={0: 1.0, 1: 2.0}).fit(
        np.arange(20.0).reshape(10, 2), np.arange(10) % 2)
    markers, groups, dates, named = model._metadata()
    named = [(name, (kind, "__import__('os').getcwd()") if name.startswith("literal:")
              else (kind, text)) for name, (kind, text) in named]
    path = str(tmp_path / "m.vlm")
    _core._save_classification(path, model._encoder, model._forest,
                               (markers, groups, dates, named), model._classes)
    with pytest.raises(ValueError, match='setting "class_weight" is not a readable value'):
        velmoraine.load(path)
