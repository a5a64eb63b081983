"""A pandas frame of float columns held in one block of memory is read in place, as a
matrix over that block: the encoder, the codes and the model file are those of the frame
read column by column through Arrow."""

import gc

import numpy as np
import pyarrow as pa
import pytest

import velmoraine
from velmoraine import _tables

pd = pytest.importorskip("pandas")


def _values(rows=50, seed=4):
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(size=(rows, 3)) * 50, 1)
    x[::5, 0] = np.nan
    x[1::9, 1] = -999
    return x


IN_PLACE = {
    "from a matrix": lambda x: pd.DataFrame(x, columns=["a", "b", "c"]),
    "float32": lambda x: pd.DataFrame(x.astype(np.float32), columns=["a", "b", "c"]),
    "from a dict of columns": lambda x: pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2]}),
    "columns reordered": lambda x: pd.DataFrame(x, columns=["c", "a", "b"])[["a", "b", "c"]],
    "every other row": lambda x: pd.DataFrame(np.repeat(x, 2, axis=0),
                                              columns=["a", "b", "c"]).iloc[::2],
    "one column": lambda x: pd.DataFrame(x[:, :1], columns=["a"]),
    "names that are not texts": lambda x: pd.DataFrame(x, columns=[0, 1, 2]),
    "labels that are one text": lambda x: pd.DataFrame(x, columns=[0, "0", "b"]),
}


@pytest.mark.parametrize("make", IN_PLACE.values(), ids=IN_PLACE.keys())
def test_a_float_frame_is_read_in_place_as_its_arrow_columns(make):
    frame = make(_values())
    expected = pa.RecordBatch.from_pandas(
        frame.set_axis(_tables._read(frame).names, axis=1), preserve_index=False)
    table = _tables.as_table(frame)
    assert table.matrix is not None and table._batch is None
    assert np.shares_memory(table.matrix, frame.iloc[:, 0].to_numpy())
    np.testing.assert_array_equal(table.matrix, frame.to_numpy())
    assert table.named == all(isinstance(name, str) for name in frame.columns)
    assert table.batch.equals(expected)
    # The matrix keeps the frame's memory once the frame is gone.
    values = frame.to_numpy().copy()
    del frame
    gc.collect()
    np.testing.assert_array_equal(table.matrix, values)


THROUGH_ARROW = {
    "mixed float types": lambda x: pd.DataFrame({"a": x[:, 0], "b": x[:, 1].astype(np.float32)}),
    "an integer column": lambda x: pd.DataFrame({"a": x[:, 0], "n": np.arange(len(x))}),
    "a column added later": lambda x: pd.DataFrame(x, columns=["a", "b", "c"]).assign(d=1.0),
    "pandas' nullable floats": lambda x: pd.DataFrame(x, columns=["a", "b", "c"]).astype(
        "Float64"),
    "no rows": lambda x: pd.DataFrame(x[:0], columns=["a", "b", "c"]),
}


@pytest.mark.parametrize("make", THROUGH_ARROW.values(), ids=THROUGH_ARROW.keys())
def test_other_frames_are_read_through_arrow(make):
    frame = make(_values())
    table = _tables._read(frame)
    assert table.matrix is None
    assert table.batch.num_columns == frame.shape[1]


def _model_bytes(model, tmp_path, name):
    path = tmp_path / name
    model.save(path)
    return path.read_bytes()


@pytest.mark.parametrize("rows, max_levels", [(3000, None), (140_000, 16)],
                         ids=["in memory", "straight into the codes"])
def test_an_estimator_fitted_on_a_float_frame_saves_the_model_of_its_arrow_table(
        rows, max_levels, tmp_path, monkeypatch):
    frame = pd.DataFrame(_values(rows), columns=["a", "b", "c"])
    y = np.nan_to_num(frame["a"].to_numpy()) + frame["b"].to_numpy()
    settings = dict(random_state=0, n_trees=4, max_levels=max_levels,
                    missing_values={"b": -999})
    model = velmoraine.ForestRegressor(**settings).fit(frame, y)
    in_place = _model_bytes(model, tmp_path, "in_place.vlm")
    predicted = model.predict(frame)
    with monkeypatch.context() as patch:
        patch.setattr(_tables, "_float_block", lambda frame: None)
        assert _tables.as_table(frame).matrix is None
        old = velmoraine.ForestRegressor(**settings).fit(frame, y)
        np.testing.assert_array_equal(old.predict(frame), predicted)
    assert _model_bytes(old, tmp_path, "arrow.vlm") == in_place
