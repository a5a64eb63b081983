"""Saving, file prediction and compiling work on the live encoder and forest, borrowed for the
call: what they write is the stored part of the model alone, the objects may be shared by
threads, and they stay usable while the call runs whatever the caller does meanwhile."""
import gc
import threading

import numpy as np
import pyarrow as pa
import pytest

from velmoraine import _core
from velmoraine._core import ClassifierForest, Encoder, Forest

from forest_data import fit_args

MARKERS = [(0, "")] * 2
METADATA = (MARKERS, [], [], [("target", (5, "y"))])
CLASSES = [(5, "low"), (5, "high")]


def make_parts(n_rows=200):
    rng = np.random.default_rng(3)
    x = rng.normal(0, 1, n_rows).astype(np.float32)
    batch = pa.record_batch({"x": x, "s": pa.array(rng.choice(["a", "b"], n_rows))})
    encoder, codes, _ = Encoder.fit(batch, MARKERS, 2, False, [], [])
    tables = dict(cutoff_values=encoder.cutoff_values, cutoff_offsets=encoder.cutoff_offsets,
                  feature_group_ids=encoder.feature_group_ids)
    args = fit_args(np.zeros((1, 1), np.float32), x * 3, n_trees=5, oob=True)
    args.update(x=codes, **tables)
    forest = Forest.fit(**args)
    args = {k: v for k, v in args.items() if k not in ("y", "split_prior_rows")}
    args.update(y=(x > 0).astype(np.uint32), n_classes=2, class_weight_power=0.0)
    classifier = ClassifierForest.fit(**args)
    return encoder, forest, classifier


@pytest.fixture(scope="module")
def parts():
    return make_parts()


def save(kind, path, encoder, forest, classifier):
    if kind == "regression":
        _core._save_regression(str(path), encoder, forest, METADATA)
    else:
        _core._save_classification(str(path), encoder, classifier, METADATA, CLASSES)


def predict_file(kind, source, target, encoder, forest, classifier, **options):
    if kind == "regression":
        _core._predict_regression_file(encoder, forest, METADATA, str(source), str(target),
                                       **options)
    else:
        _core._predict_classification_file(encoder, classifier, METADATA, CLASSES, str(source),
                                           str(target), proba=True, **options)


def write_input(path, n_rows=40):
    rng = np.random.default_rng(5)
    lines = ["x,s"] + [f"{v},{s}" for v, s in zip(rng.normal(0, 1, n_rows).astype(np.float32),
                                                   rng.choice(["a", "b"], n_rows))]
    path.write_text("\n".join(lines) + "\n")


@pytest.mark.parametrize("kind", ["regression", "classification"])
def test_the_file_of_a_live_model_with_out_of_bag_results_is_that_of_its_loaded_copy(
        tmp_path, parts, kind):
    encoder, forest, classifier = parts
    assert forest.oob_prediction is not None and classifier.oob_decision_function is not None
    save(kind, tmp_path / "live.vlm", *parts)
    _, loaded_encoder, loaded_forest, loaded_classifier, _, _ = _core._load_model(
        str(tmp_path / "live.vlm"))
    save(kind, tmp_path / "loaded.vlm", loaded_encoder, loaded_forest, loaded_classifier)
    assert (tmp_path / "live.vlm").read_bytes() == (tmp_path / "loaded.vlm").read_bytes()
    write_input(tmp_path / "in.csv")
    predict_file(kind, tmp_path / "in.csv", tmp_path / "live.csv", *parts)
    predict_file(kind, tmp_path / "in.csv", tmp_path / "loaded.csv", loaded_encoder,
                 loaded_forest, loaded_classifier)
    assert (tmp_path / "live.csv").read_bytes() == (tmp_path / "loaded.csv").read_bytes()


@pytest.mark.parametrize("kind", ["regression", "classification"])
def test_threads_share_one_live_model(tmp_path, parts, kind):
    write_input(tmp_path / "in.csv", n_rows=300)
    save(kind, tmp_path / "expected.vlm", *parts)
    predict_file(kind, tmp_path / "in.csv", tmp_path / "expected.csv", *parts)
    failures = []

    def work(i):
        try:
            for round_ in range(3):
                save(kind, tmp_path / f"{i}-{round_}.vlm", *parts)
                predict_file(kind, tmp_path / "in.csv", tmp_path / f"{i}-{round_}.csv", *parts,
                             batch_size=16)
        except BaseException as error:  # reported below, on the test's thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for i in range(4):
        for round_ in range(3):
            assert (tmp_path / f"{i}-{round_}.vlm").read_bytes() == (
                tmp_path / "expected.vlm").read_bytes()
            assert (tmp_path / f"{i}-{round_}.csv").read_bytes() == (
                tmp_path / "expected.csv").read_bytes()


@pytest.mark.parametrize("kind", ["regression", "classification"])
def test_a_model_dropped_by_the_caller_during_file_prediction_stays_alive(tmp_path, parts, kind):
    write_input(tmp_path / "in.csv")
    predict_file(kind, tmp_path / "in.csv", tmp_path / "expected.csv", *parts)
    holder = [make_parts()]

    def progress(rows, fraction):
        holder.clear()  # the call's own arguments are now the only references
        gc.collect()

    predict_file(kind, tmp_path / "in.csv", tmp_path / "out.csv", *holder[0], batch_size=8,
                 progress=progress)
    assert holder == []
    assert (tmp_path / "out.csv").read_bytes() == (tmp_path / "expected.csv").read_bytes()
