"""A portable predictor folder: the executable with the shared libraries it needs, which runs
from a copy without this environment."""

import os
import shutil
import subprocess

import pyarrow
import pytest

from velmoraine import _core
from velmoraine._cli import main

from test_compile import (CLASSES, batch_of, build_env, fitted, needs_cmake,  # noqa: F401
                          write_csv)

# Libraries of the C library itself, which the folder leaves to the system it runs on.
SYSTEM = ("linux-vdso.so", "ld-linux", "libc.so", "libm.so", "libpthread.so", "libdl.so",
          "librt.so")


def resolved_libraries(program, cwd):
    """Each library `program` loads, by name, and where it resolves with a clean environment."""
    listed = subprocess.run(["env", "-i", "ldd", program], cwd=cwd, check=True,
                            capture_output=True, text=True).stdout
    found = {}
    for line in listed.splitlines():
        name, arrow, rest = line.strip().partition(" => ")
        path = os.path.normpath(rest.split(" (")[0]) if arrow else ""
        found[os.path.basename(name.split()[0])] = path
    return found


@pytest.mark.parametrize("call", [
    lambda e, f, c, m, o: _core._compile_regression(e, f, m, o, portable=True),
    lambda e, f, c, m, o: _core._compile_classification(e, c, m, CLASSES, o, True),
])
def test_a_folder_is_never_written_over_existing_contents(tmp_path, build_env, fitted,
                                                          monkeypatch, call):
    encoder, forest, classifier, metadata = fitted
    monkeypatch.setenv("CMAKE", "false")  # never reached
    output = tmp_path / "predictor"
    output.mkdir()
    (output / "kept").write_text("kept")
    with pytest.raises(ValueError) as raised:
        call(encoder, forest, classifier, metadata, str(output))
    assert raised.value.args == (
        f'could not save "{output}": the output path exists and is not an empty directory',)
    assert os.listdir(output) == ["kept"] and os.listdir(build_env) == []


@needs_cmake
@pytest.mark.skipif(shutil.which("ldd") is None, reason="needs ldd")
def test_a_copied_portable_folder_predicts_without_this_environment(tmp_path, build_env,
                                                                    fitted, capsys):
    encoder, forest, _, metadata = fitted
    model = tmp_path / "model.vlm"
    _core._save_regression(str(model), encoder, forest, metadata)
    built = tmp_path / "built"
    assert main(["compile", str(model), str(built), "--portable"]) == 0
    assert f"run it as: {built / 'velmoraine-embedded'} INPUT OUTPUT" in capsys.readouterr().out
    assert os.listdir(build_env) == []

    folder = tmp_path / "elsewhere" / "predictor"
    shutil.copytree(built, folder, symlinks=True)
    shutil.rmtree(built)
    libraries = resolved_libraries("./velmoraine-embedded", folder)
    bundled = {name for name in libraries if not name.startswith(SYSTEM)}
    assert {"libstdc++.so.6", "libtbb.so.12"} <= bundled
    assert any(name.startswith("libarrow.so.") for name in bundled)
    assert all(libraries[name] == f"{folder}/lib/{name}" for name in bundled), libraries
    assert sorted(os.listdir(folder / "lib")) == sorted(bundled)
    environment = os.path.dirname(pyarrow.__file__)
    assert not [path for path in libraries.values() if path.startswith(environment)]

    write_csv(tmp_path / "in.csv", batch_of(200, seed=8))
    subprocess.run(["env", "-i", "./velmoraine-embedded", tmp_path / "in.csv",
                    tmp_path / "standalone.csv", "--batch-size", "50"], cwd=folder, check=True)
    _core._predict_regression_file(encoder, forest, metadata, str(tmp_path / "in.csv"),
                                   str(tmp_path / "module.csv"))
    assert (tmp_path / "standalone.csv").read_bytes() == (tmp_path / "module.csv").read_bytes()
