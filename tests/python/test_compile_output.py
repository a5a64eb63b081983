"""What building a standalone predictor prints: nothing of the build tool's when it succeeds."""

import os

import pytest

from velmoraine import _core

from test_compile import build_env, fitted, needs_cmake  # noqa: F401 (fixtures)


@needs_cmake
def test_a_successful_build_prints_nothing(tmp_path, build_env, fitted, capfd):
    encoder, forest, _, metadata = fitted
    capfd.readouterr()
    _core._compile_regression(encoder, forest, metadata, str(tmp_path / "predictor"))
    assert capfd.readouterr() == ("", "")
    assert os.access(tmp_path / "predictor", os.X_OK)
    assert os.listdir(build_env) == []


def test_a_failed_build_shows_the_tools_output(tmp_path, build_env, fitted, capfd,
                                               monkeypatch):
    tool = tmp_path / "cmake"
    tool.write_text("#!/bin/sh\necho 'CMake Error: no compiler'\necho 'details' >&2\nexit 1\n")
    tool.chmod(0o755)
    monkeypatch.setenv("CMAKE", str(tool))
    encoder, forest, _, metadata = fitted
    capfd.readouterr()
    with pytest.raises(ValueError, match=r"^build tool failed to build the standalone predictor"):
        _core._compile_regression(encoder, forest, metadata, str(tmp_path / "predictor"))
    assert capfd.readouterr() == ("", "CMake Error: no compiler\ndetails\n")
    assert os.listdir(build_env) == []


def test_an_output_path_that_is_a_directory_is_refused(tmp_path, build_env, fitted):
    encoder, forest, _, metadata = fitted
    with pytest.raises(ValueError) as raised:
        _core._compile_regression(encoder, forest, metadata, str(tmp_path))
    assert raised.value.args == (f'could not save "{tmp_path}": the output path is a directory',)
    assert os.listdir(build_env) == []
