import numpy as np
import pyarrow as pa
import pytest

from velmoraine import _tables


@pytest.fixture(params=[False, True], ids=["one thread", "several threads"])
def threads(request, monkeypatch):
    if request.param:
        # Small inputs take the path of large ones.
        monkeypatch.setattr(_tables, "PARALLEL_VALUES", 64)
    return request.param


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64])
def test_matrix_columns_hold_the_values_with_nan_as_null(threads, order, dtype):
    rng = np.random.default_rng(4)
    matrix = rng.normal(size=(9000, 5)) * 100
    if dtype != np.int64:
        matrix[::7, 1] = np.nan  # a column of many gaps, one of a single gap
        matrix[8999, 3] = np.nan
    matrix = np.asarray(matrix.astype(dtype), order=order)
    batch = _tables.as_table(matrix).batch
    assert batch.schema.names == ["x0", "x1", "x2", "x3", "x4"]
    for j in range(5):
        expected = pa.array(matrix[:, j], from_pandas=True)
        assert batch.column(j).type == expected.type
        assert batch.column(j).equals(expected), j


def test_nan_becomes_null_in_every_float_column_of_a_batch(threads):
    rng = np.random.default_rng(6)
    values = rng.normal(size=4000)
    values[::5] = np.nan
    batch = pa.record_batch({"a": values, "b": rng.normal(size=4000).astype(np.float32),
                             "n": np.arange(4000), "c": values[::-1].copy()})
    converted = _tables.nan_as_null(_tables.Table(batch, True)).batch
    assert converted.column("a").equals(pa.array(values, from_pandas=True))
    assert converted.column("c").equals(pa.array(values[::-1], from_pandas=True))
    assert converted.column("b") is batch.column("b") or converted.column("b").equals(
        batch.column("b"))
    assert converted.column("n").equals(batch.column("n"))


def _frame_column(kind, values):
    import pandas as pd

    if kind == "arrow-backed":
        # Arrow keeps a NaN apart from a null here.
        return pd.Series(pa.array(values, from_pandas=False), dtype=pd.ArrowDtype(pa.float64()))
    dtype = {"float64": np.float64, "float32": np.float32, "Float64": "Float64",
             "object": object}[kind]
    return pd.Series(values, dtype=dtype)


@pytest.mark.parametrize("kind", ["float64", "float32", "Float64", "arrow-backed", "object"])
def test_a_frame_read_for_the_engine_holds_nulls_where_it_held_nan(kind):
    import pandas as pd
    import pyarrow.compute as pc

    values = np.array([1.5, np.nan, -2.0, np.nan, 4.0])
    frame = pd.DataFrame({"v": _frame_column(kind, values), "n": np.arange(5)})
    column = _tables.nan_as_null(_tables.as_table(frame)).batch.column("v")
    assert column.null_count == 2
    assert not pc.any(pc.is_nan(column)).as_py()
    assert column.is_null().to_pylist() == list(np.isnan(values))
