"""The version has one source, CMakeLists.txt's project version: the package metadata (and so
the wheel's name), the module's __version__, the command line's --version and the writer's
version in every model file all show it."""
import importlib.metadata
import pathlib
import re
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pytest

import velmoraine
from velmoraine import _core

from forest_data import fit_args

CMAKE_LISTS = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"


def project_version():
    if not CMAKE_LISTS.is_file():
        pytest.skip("the source tree is not beside the tests")
    found = re.search(r"project\(velmoraine\s+VERSION\s+([0-9.]+)", CMAKE_LISTS.read_text())
    assert found, "CMakeLists.txt names no project version"
    return found.group(1)


def test_every_version_is_the_project_version():
    version = project_version()
    assert velmoraine.__version__ == _core.__version__ == version
    assert importlib.metadata.version("velmoraine") == version
    shown = subprocess.run([sys.executable, "-m", "velmoraine", "--version"],
                           capture_output=True, text=True, check=True).stdout
    assert shown == f"velmoraine {version}\n"


def test_a_model_file_carries_the_version(tmp_path):
    batch = pa.record_batch({"x": np.arange(20, dtype=np.float32)})
    markers = [(0, "")]
    encoder, codes, _ = _core.Encoder.fit(batch, markers, 2, False, [], [])
    args = fit_args(np.zeros((1, 1), np.float32), np.arange(20, dtype=np.float32), n_trees=1)
    args.update(x=codes, cutoff_values=encoder.cutoff_values,
                cutoff_offsets=encoder.cutoff_offsets,
                feature_group_ids=encoder.feature_group_ids)
    forest = _core.Forest.fit(**args)
    path = tmp_path / "model.vlm"
    _core._save_regression(str(path), encoder, forest, (markers, [], [], []))
    version = velmoraine.__version__.encode()
    assert path.read_bytes()[8:9 + len(version)] == bytes([len(version)]) + version
