# SPDX-License-Identifier: Apache-2.0
"""Build backend: setuptools' own hooks, each run in a copy of the source folder.

setuptools writes build/ and *.egg-info into the folder it builds in; building in a copy keeps
the source folder exactly as it is. Only the results (wheel, sdist, metadata) leave the copy.

A wheel for one platform (scripts/package makes them): EKESTREL_WHEEL_LIBRARIES names the
library files (separated by the path separator) to put into the package folder, and
EKESTREL_WHEEL_PLATFORM the platform tag (linux_x86_64, win32, win_amd64); the wheel is then
ekestrel-<version>-py3-none-<platform>.whl. Without them the wheel is the pure py3-none-any one.
"""

import contextlib
import os
import shutil
import tempfile
from typing import List

from setuptools import build_meta as _setuptools

_LEFT_BEHIND = shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__", ".*")


_LIBRARIES_VARIABLE = "EKESTREL_WHEEL_LIBRARIES"
_PLATFORM_VARIABLE = "EKESTREL_WHEEL_PLATFORM"
_PLATFORMS = ("linux_x86_64", "win32", "win_amd64")


def _bundle_libraries(copy: str) -> None:
    """Puts the libraries into the copy's package folder and tags the wheel with the platform."""
    libraries: List[str] = [path for path in
                            os.environ.get(_LIBRARIES_VARIABLE, "").split(os.pathsep) if path]
    platform = os.environ.get(_PLATFORM_VARIABLE, "")
    if not libraries and not platform:
        return
    if platform not in _PLATFORMS or not libraries:
        raise ValueError(f"{_PLATFORM_VARIABLE} must be one of {', '.join(_PLATFORMS)} and "
                         f"{_LIBRARIES_VARIABLE} must name the libraries")
    for library in libraries:
        # Plain copies with fixed modes: the wheel's bytes depend on the files alone.
        target = os.path.join(copy, "ekestrel", os.path.basename(library))
        shutil.copyfile(library, target)
        os.chmod(target, 0o644)
    # pyproject.toml's package data takes the library names; the tag is bdist_wheel's.
    with open(os.path.join(copy, "setup.cfg"), "w", encoding="utf-8") as config:
        config.write(f"[bdist_wheel]\npython_tag = py3\nplat_name = {platform}\n")


@contextlib.contextmanager
def _in_copy():
    source = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="ekestrel-build-") as scratch:
        copy = os.path.join(scratch, "source")
        shutil.copytree(source, copy, ignore=_LEFT_BEHIND)
        _bundle_libraries(copy)
        os.chdir(copy)
        try:
            yield
        finally:
            os.chdir(source)


def _absolute(path):
    return os.path.abspath(path) if path is not None else None


def get_requires_for_build_wheel(config_settings=None):
    with _in_copy():
        return _setuptools.get_requires_for_build_wheel(config_settings)


def get_requires_for_build_sdist(config_settings=None):
    with _in_copy():
        return _setuptools.get_requires_for_build_sdist(config_settings)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = _absolute(metadata_directory)
    with _in_copy():
        return _setuptools.prepare_metadata_for_build_wheel(target, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    target, metadata = _absolute(wheel_directory), _absolute(metadata_directory)
    with _in_copy():
        return _setuptools.build_wheel(target, config_settings, metadata)


def build_sdist(sdist_directory, config_settings=None):
    target = _absolute(sdist_directory)
    with _in_copy():
        return _setuptools.build_sdist(target, config_settings)
