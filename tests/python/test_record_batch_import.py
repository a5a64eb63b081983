"""Record batches given as struct arrays through the Arrow PyCapsule interface."""

import numpy as np
import pyarrow as pa
import pytest

from velmoraine import _core

COLUMNS = {
    "x": pa.array([4.0, None, 1.5, 2.5, 3.0, 0.5, None, 7.0]),
    "s": pa.array(["q", None, "a", "b", "a", "c", None, "q"]),
    "d": pa.array(["u", "v", None, "v", "u", "u", "v", None]).dictionary_encode(),
}
MARKERS = [(0, "")] * len(COLUMNS)


class Exporter:
    """Exports an array, as any library with the capsule interface would."""

    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)


def fitted(batch):
    encoder, codes, _ = _core.Encoder.fit(batch, MARKERS, 10, False, [], [])
    return encoder, codes


@pytest.mark.parametrize("start, length", [(1, 4), (3, 5), (7, 1)])
def test_a_sliced_struct_array_reads_its_rows_from_the_offset(start, length):
    struct = pa.StructArray.from_arrays(list(COLUMNS.values()), names=list(COLUMNS))
    sliced = Exporter(struct.slice(start, length))
    rebuilt = pa.record_batch({name: pa.array(column.slice(start, length).to_pylist(),
                                              column.type)
                               for name, column in COLUMNS.items()})
    reference, _ = fitted(pa.record_batch(COLUMNS))
    assert np.array_equal(reference.transform(sliced, MARKERS),
                          reference.transform(rebuilt, MARKERS))
    encoder, codes = fitted(sliced)
    rebuilt_encoder, rebuilt_codes = fitted(rebuilt)
    assert np.array_equal(codes, rebuilt_codes)
    assert [encoder.metadata(i) for i in range(3)] == [rebuilt_encoder.metadata(i)
                                                        for i in range(3)]


def test_a_struct_array_with_null_rows_is_refused():
    struct = pa.StructArray.from_arrays(list(COLUMNS.values()), names=list(COLUMNS),
                                        mask=pa.array([False, True, False, False, True, False,
                                                       False, False]))
    encoder, _ = fitted(pa.record_batch(COLUMNS))
    for batch, first in ((struct, 1), (struct.slice(2, 3), 2)):
        with pytest.raises(ValueError) as raised:
            encoder.transform(Exporter(batch), MARKERS)
        assert raised.value.args == (
            f"the record batch's struct array has null rows (the first is row {first}); only "
            "values in its columns can be missing",)
    # Nulls outside the slice do not count.
    assert encoder.transform(Exporter(struct.slice(2, 2)), MARKERS).shape[0] == 2


def test_an_array_that_is_no_struct_is_refused():
    with pytest.raises(TypeError, match="expected a struct array, got double"):
        fitted(Exporter(pa.array([1.0, 2.0])))


def _buffers(values, dtype):
    return pa.py_buffer(np.array(values, dtype).tobytes())


# Arrays whose buffers contradict their own layout, as a damaged file or a faulty exporter
# gives them; reading them as they declare would read far outside their memory.
DAMAGED = {
    "string offsets past the data": pa.Array.from_buffers(
        pa.large_string(), 2, [None, _buffers([0, 1 << 40, 3], np.int64), pa.py_buffer(b"abc")]),
    "decreasing offsets": pa.Array.from_buffers(
        pa.string(), 2, [None, _buffers([0, 3, 1], np.int32), pa.py_buffer(b"abc")]),
    "dictionary index past the dictionary": pa.DictionaryArray.from_buffers(
        pa.dictionary(pa.int32(), pa.string()), 2, [None, _buffers([0, 1 << 30], np.int32)],
        dictionary=pa.array(["u", "v"])),
}


@pytest.mark.parametrize("name", DAMAGED)
def test_a_batch_whose_buffers_contradict_its_arrays_is_refused(name):
    import pandas as pd
    import velmoraine
    model = velmoraine.ForestRegressor(n_trees=2).fit(
        pd.DataFrame({"s": ["u", "v", "w"] * 10}), np.arange(30.0))
    damaged = pa.table({"s": DAMAGED[name]})
    for call in (model.predict, lambda table: model.fit(table, [1.0, 2.0])):
        with pytest.raises(ValueError, match="^the record batch is not valid Arrow data: "):
            call(damaged)
