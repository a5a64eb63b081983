"""The package's docstrings against its code: every public parameter of every public callable
is documented under "Parameters" (and nothing else is), documented defaults are the real
ones, and the documented fitted attributes are exactly those a fitted estimator has."""

import inspect
import os
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from numpydoc.docscrape import NumpyDocString

import velmoraine

PUBLIC = [getattr(velmoraine, name) for name in velmoraine.__all__ if name != "__version__"]
ESTIMATORS = [item for item in PUBLIC if inspect.isclass(item)]


def own_methods(cls):
    """The public methods a class defines in this package (not those of scikit-learn)."""
    for name, member in inspect.getmembers(cls, inspect.isfunction):
        if not name.startswith("_") and member.__module__.startswith("velmoraine"):
            yield f"{cls.__name__}.{name}", member


def callables():
    """(name, object whose signature counts, docstring owner) of every public callable; a
    class's parameters are those of its __init__, documented on the class."""
    for item in PUBLIC:
        if inspect.isclass(item):
            yield item.__name__, item.__init__, item
            yield from ((name, member, member) for name, member in own_methods(item))
        else:
            yield item.__name__, item, item


CALLABLES = list(callables())
IDS = [name for name, _, _ in CALLABLES]


def documented(owner, section):
    """{name: (type, description)} of a numpydoc section; "a, b" documents both names."""
    entries = {}
    for entry in NumpyDocString(inspect.getdoc(owner) or "")[section]:
        for name in entry.name.split(","):
            entries[name.strip()] = (entry.type, entry.desc)
    return entries


def parameters(function):
    """{name: parameter} of a signature, less self; *args and **kwargs by their starred names,
    as numpydoc documents them."""
    stars = {inspect.Parameter.VAR_POSITIONAL: "*", inspect.Parameter.VAR_KEYWORD: "**"}
    return {stars.get(p.kind, "") + name: p
            for name, p in inspect.signature(function).parameters.items() if name != "self"}


def check_parameters(name, function, owner):
    docstring = inspect.getdoc(owner) or ""
    assert NumpyDocString(docstring)["Summary"], f"{name} has no summary line"
    entries = documented(owner, "Parameters")
    assert list(entries) == list(parameters(function)), name
    for parameter, (kind, description) in entries.items():
        starred = parameter.startswith("*")
        assert (kind or starred) and description, f"{name}: {parameter} lacks its meaning"


@pytest.mark.parametrize(("name", "function", "owner"), CALLABLES, ids=IDS)
def test_every_parameter_is_documented_and_only_those(name, function, owner):
    check_parameters(name, function, owner)


def test_without_scikit_learn_the_own_parameter_methods_are_documented():
    # Without scikit-learn, get_params and set_params are the package's own.
    script = """
import sys
sys.modules["sklearn"] = None
import test_docstrings as checks
names = [name for name, _, _ in checks.callables()]
assert "ForestRegressor.get_params" in names and "ForestClassifier.set_params" in names, names
for item in checks.callables():
    checks.check_parameters(*item)
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.abspath(__file__)))
    assert done.stdout.strip() == "ok", done.stderr


def default_text(value):
    return f'"{value}"' if isinstance(value, str) else repr(value)


@pytest.mark.parametrize(("name", "function", "owner"), CALLABLES, ids=IDS)
def test_documented_defaults_are_the_real_ones(name, function, owner):
    entries = documented(owner, "Parameters")
    for parameter, p in parameters(function).items():
        if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        stated = re.search(r"default=(.+)$", entries[parameter][0])
        if p.default is inspect.Parameter.empty:
            assert stated is None, f"{name}: {parameter} has no default"
        else:
            assert stated is not None, f"{name}: {parameter} does not state its default"
            assert stated.group(1) == default_text(p.default), f"{name}: {parameter}"


@pytest.fixture(scope="module")
def fitted():
    """One fitted estimator of each kind, with out-of-bag results and named columns, so that
    every fitted attribute exists."""
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"a": rng.normal(size=60), "b": rng.choice(["x", "y"], 60)})
    targets = {velmoraine.ForestRegressor: frame["a"].to_numpy() * 2,
               velmoraine.ForestClassifier: np.where(frame["a"] > 0, "up", "down")}
    return {cls: cls(n_trees=4, oob=True, random_state=0).fit(frame, targets[cls])
            for cls in ESTIMATORS}


def fitted_attributes(estimator):
    return {name for name in dir(estimator) if name.endswith("_") and not name.startswith("_")
            and not callable(getattr(estimator, name))}


@pytest.mark.parametrize("cls", ESTIMATORS, ids=lambda cls: cls.__name__)
def test_documented_attributes_are_exactly_the_fitted_ones(cls, fitted):
    assert set(documented(cls, "Attributes")) == fitted_attributes(fitted[cls])


@pytest.mark.parametrize("cls", ESTIMATORS, ids=lambda cls: cls.__name__)
def test_see_also_names_public_objects(cls):
    names = {name for entry, _ in NumpyDocString(inspect.getdoc(cls))["See Also"]
             for name, _ in entry}
    assert names and names <= set(velmoraine.__all__)
