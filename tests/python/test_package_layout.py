"""How the Python layer is put together: keyword-only settings, loading through the
estimator classes, and modules that do not import each other in a circle."""

import os
import subprocess
import sys

import numpy as np
import pytest

import velmoraine
from velmoraine import ForestClassifier, ForestRegressor


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    directory = tmp_path_factory.mktemp("models")
    x = np.arange(60.0).reshape(30, 2)
    paths = {}
    for make, y in ((ForestRegressor, x[:, 0]), (ForestClassifier, x[:, 0] > 20)):
        paths[make] = directory / f"{make.__name__}.vlm"
        make(n_trees=3, random_state=0, min_node_size=4).fit(x, y).save(paths[make])
    return x, paths


@pytest.mark.parametrize("make, other", [(ForestRegressor, ForestClassifier),
                                         (ForestClassifier, ForestRegressor)])
def test_each_estimator_class_loads_its_own_models_and_refuses_the_other_kind(make, other,
                                                                              models):
    x, paths = models
    loaded = make.load(paths[make])
    assert type(loaded) is make and loaded.min_node_size == 4
    np.testing.assert_array_equal(loaded.predict(x), velmoraine.load(paths[make]).predict(x))
    with pytest.raises(ValueError, match=f"holds a {other._kind} model, not a {make._kind}"):
        make.load(paths[other])


@pytest.mark.parametrize("make", [ForestRegressor, ForestClassifier])
def test_settings_are_keyword_only(make):
    with pytest.raises(TypeError, match="positional"):
        make(10)
    assert make(n_trees=10).n_trees == 10


def test_the_demo_and_the_command_line_do_not_import_each_other():
    script = """
import sys
import velmoraine._demo
assert "velmoraine._cli" not in sys.modules
del sys.modules["velmoraine._demo"]
import velmoraine._cli
assert "velmoraine._demo" not in sys.modules
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.stdout.strip() == "ok", done.stderr


def test_the_tests_numeric_encoder_is_not_part_of_the_package():
    package = os.path.dirname(velmoraine.__file__)
    assert not os.path.exists(os.path.join(package, "_numeric.py"))
