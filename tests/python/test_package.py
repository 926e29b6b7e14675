"""The package itself: where it finds the library, what it says when there
is none, that its ctypes structures are the header's, and that pip installs
it offline."""

from __future__ import annotations

import ctypes
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import dotplan
from dotplan import _library
from conftest import PACKAGE_DIR, ROOT


def _python(code: str, env: dict, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env, cwd=cwd)


def _bare_env(**extra: str) -> dict:
    env = {k: v for k, v in os.environ.items() if k not in ("DOTPLAN_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(extra)
    return env


def _system_has_libdotplan(cwd: Path) -> bool:
    # Asked in a process of its own: this one has the library loaded already,
    # and the loader would hand that one back by its name.
    code = f"import ctypes; ctypes.CDLL({_library.SONAME!r})"
    return _python(code, _bare_env(), cwd).returncode == 0


REPORT = "import dotplan, dotplan._library as c; print(c.path); print(len(dotplan.convert(bytes(3), width=1, height=1)))"


def test_the_library_next_to_the_package_comes_first(tmp_path):
    shutil.copytree(PACKAGE_DIR / "dotplan", tmp_path / "dotplan", ignore=shutil.ignore_patterns("__pycache__"))
    beside = tmp_path / "dotplan" / "libdotplan.so"
    beside.symlink_to(Path(_library.path).resolve())
    run = _python(REPORT, _bare_env(DOTPLAN_LIBRARY=str(tmp_path / "elsewhere.so")), tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == str(beside)
    # A link left dangling (the library removed) says so, and loads nothing else.
    beside.unlink()
    beside.symlink_to(tmp_path / "removed.so.3")
    run = _python(REPORT, _bare_env(DOTPLAN_LIBRARY=_library.path), tmp_path)
    assert f"ImportError: dotplan: the library next to the package, {beside}, cannot be loaded" in run.stderr


def test_dotplan_library_names_the_file_or_its_folder(tmp_path):
    library = Path(_library.path).resolve()
    for named in (str(library), str(library.parent)):
        env = _bare_env(DOTPLAN_LIBRARY=named, PYTHONPATH=str(PACKAGE_DIR))
        run = _python(REPORT, env, tmp_path)
        assert run.returncode == 0, run.stderr
        assert Path(run.stdout.splitlines()[0]).resolve() == library


def test_a_library_that_cannot_be_loaded_is_an_import_error_that_says_what_to_do(tmp_path):
    code = "import dotplan"
    missing = tmp_path / "nowhere" / "libdotplan.so"
    run = _python(code, _bare_env(DOTPLAN_LIBRARY=str(missing), PYTHONPATH=str(PACKAGE_DIR)), tmp_path)
    assert run.returncode != 0
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: dotplan: DOTPLAN_LIBRARY=" + str(missing) + " cannot be loaded")
    assert "set DOTPLAN_LIBRARY=/path/to/libdotplan.so" in last
    # Some other file is no library of ours either.
    run = _python(code, _bare_env(DOTPLAN_LIBRARY="/bin/true", PYTHONPATH=str(PACKAGE_DIR)), tmp_path)
    assert "ImportError: dotplan: DOTPLAN_LIBRARY=/bin/true cannot be loaded" in run.stderr
    run = _python(code, _bare_env(DOTPLAN_LIBRARY="libz.so.1",
                                  PYTHONPATH=str(PACKAGE_DIR)), tmp_path)
    assert "ImportError: dotplan: libz.so.1 is a libdotplan older than 4.1.0" in run.stderr

    if _system_has_libdotplan(tmp_path):
        pytest.skip("this machine's loader finds an installed libdotplan")
    run = _python(code, _bare_env(PYTHONPATH=str(PACKAGE_DIR)), tmp_path)
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: dotplan cannot find its shared library libdotplan.so")
    assert "DOTPLAN_LIBRARY is not set" in last and "set DOTPLAN_LIBRARY=/path/to/libdotplan.so" in last


def test_a_library_older_than_the_package_is_refused_by_name(tmp_path):
    # Libraries that say their version: an older one (3.3) and one of another
    # major version (5.0) are refused; a newer 4.x would be taken.
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    assert compiler, "no C compiler"
    for version, text in ((30300, "3.3.0"), (50000, "5.0.0")):
        source = tmp_path / f"old{version}.c"
        source.write_text(f"int dotplan_version(void) {{ return {version}; }}\n")
        library = tmp_path / f"libold{version}.so"
        subprocess.run([compiler, "-shared", "-fPIC", str(source), "-o", str(library)], check=True, timeout=120)
        run = _python("import dotplan", _bare_env(DOTPLAN_LIBRARY=str(library), PYTHONPATH=str(PACKAGE_DIR)),
                      tmp_path)
        last = run.stderr.strip().splitlines()[-1]
        assert last.startswith(f"ImportError: dotplan: {library} is libdotplan {text}; this package needs version "
                               "4.1.0 or a newer 4.x"), run.stderr


ABI_PROGRAM = r"""
#include <stddef.h>
#include <stdio.h>
#include "dotplan/dotplan.h"
#define SIZE(t) printf("%s %zu\n", #t, sizeof(t))
#define FIELD(t, f) printf("%s.%s %zu\n", #t, #f, offsetof(t, f))
int main(void) {
    SIZE(dotplan_settings); SIZE(dotplan_result); SIZE(dotplan_image); SIZE(dotplan_output);
    SIZE(dotplan_dot_file_info); SIZE(dotplan_dot_fault); SIZE(dotplan_status); SIZE(dotplan_range);
    %s
    printf("DOTPLAN_MESSAGE_SIZE %d\n", DOTPLAN_MESSAGE_SIZE);
    printf("DOTPLAN_VERSION_MAJOR %d\n", DOTPLAN_VERSION_MAJOR);
    %STATUSES%
    return 0;
}
"""

STRUCTS = {
    "dotplan_range": _library.Range,
    "dotplan_settings": _library.Settings,
    "dotplan_result": _library.Result,
    "dotplan_image": _library.Image,
    "dotplan_output": _library.Output,
    "dotplan_dot_file_info": _library.DotFileInfo,
    "dotplan_dot_fault": _library.DotFault,
}


def test_the_ctypes_structures_are_the_headers(tmp_path):
    # A field added, moved or resized in the header would have the library
    # read and write past what Python hands it.
    include = os.environ.get("DOTPLAN_INCLUDE_DIR", str(ROOT / "include"))
    # Every status the header names, in its order.
    header = (Path(include) / "dotplan" / "dotplan.h").read_text()
    block = re.search(r"typedef enum dotplan_status \{(.*?)\} dotplan_status;", header, re.S).group(1)
    statuses = re.findall(r"^\s*(DOTPLAN_\w+)", re.sub(r"/\*.*?\*/", "", block, flags=re.S), re.M)
    assert "DOTPLAN_ERR_INVALID_DOT_FILE" in statuses
    fields = "\n".join(f"FIELD({c}, {name});" for c, s in STRUCTS.items() for name, *_ in s._fields_)
    printed = "\n".join(f'printf("{name} %d\\n", (int){name});' for name in statuses)
    source = tmp_path / "abi.c"
    source.write_text(ABI_PROGRAM.replace("%s\n", fields + "\n", 1).replace("%STATUSES%", printed))
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    assert compiler, "no C compiler"
    program = tmp_path / "abi"
    generated = os.environ.get("DOTPLAN_GENERATED_INCLUDE_DIR", str(ROOT / "build" / "include"))
    subprocess.run([compiler, "-std=c99", "-Wall", "-Werror", "-I", include, "-I", generated, str(source), "-o",
                    str(program)], check=True, timeout=120)
    facts = dict(line.rsplit(" ", 1) for line in subprocess.run([str(program)], capture_output=True, text=True,
                                                                 check=True, timeout=60).stdout.splitlines())
    ours = {}
    for c, s in STRUCTS.items():
        ours[c] = str(ctypes.sizeof(s))
        for name, *_ in s._fields_:
            ours[f"{c}.{name}"] = str(getattr(s, name).offset)
    ours["dotplan_status"] = str(ctypes.sizeof(ctypes.c_int))
    ours["DOTPLAN_MESSAGE_SIZE"] = str(_library.MESSAGE_SIZE)
    ours["DOTPLAN_VERSION_MAJOR"] = _library.SONAME.rsplit(".", 1)[1]
    for name in dir(_library):
        if name == "OK" or name.startswith("ERR_"):
            ours["DOTPLAN_" + name] = str(getattr(_library, name))
    assert ours == facts


def test_pip_installs_the_package_offline(tmp_path):
    # From a copy: pip builds in the folder it is given.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_DIR, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    target = tmp_path / "site"
    run = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", "--quiet",
         "--disable-pip-version-check", "--target", str(target), str(source)],
        capture_output=True, text=True, timeout=300, env=_bare_env(PIP_NO_INPUT="1"),
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert sorted(p.name for p in (target / "dotplan").iterdir() if p.name != "__pycache__") == [
        "__init__.py", "_library.py", "py.typed"]
    env = _bare_env(PYTHONPATH=str(target), DOTPLAN_LIBRARY=_library.path)
    run = _python("import dotplan; print(dotplan.__file__); print(dotplan.check(dotplan.convert(bytes(6), width=2, "
                  "height=1)).dots_per_row)", env, tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [str(target / "dotplan" / "__init__.py"), "2"]


def test_every_public_name_has_a_docstring():
    for name in dotplan.__all__:
        assert getattr(dotplan, name).__doc__, name
    assert dotplan.__doc__ and "DOTPLAN_LIBRARY" in dotplan.__doc__
    assert "GIL" in dotplan.convert.__doc__ and "GIL" in dotplan.convert_file.__doc__


def test_the_readme_example_writes_a_valid_label(tmp_path):
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("\n## Python\n"):]
    example = section[section.index("```python\n") + 10 : section.index("\n```\n")]
    assert len([line for line in example.splitlines() if line.strip()]) <= 10
    env = _bare_env(PYTHONPATH=str(PACKAGE_DIR), DOTPLAN_LIBRARY=_library.path)
    run = _python(example, env, tmp_path)
    assert run.returncode == 0, run.stderr
    data = (tmp_path / "label.cmy").read_bytes()
    assert run.stdout.strip() == str(dotplan.check(data))
    assert dotplan.check(data).dpi_across == 600 and min(dotplan.check(data).dots_set) > 0
