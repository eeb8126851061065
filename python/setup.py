"""Builds the zeevrc extension module through the project's CMake build.

The module (zeevrc._zeevrc) is the CMake target _zeevrc of a build
configured from the repository root with -DZEEVRC_BUILD_PYTHON=ON: it links
the same decoder library, container library, C++ API and capture reader as
the zeevrc tool. Needs CMake, Ninja, a C++20 compiler, pybind11-dev,
python3-dev and libpcap-dev.

Environment:
  ZEEVRC_CODEBOOKS    a codebook file: build the complete tables into the module
  ZEEVRC_CMAKE_ARGS   more arguments for the CMake configuration
  ZEEVRC_PYTHON_BUILD_DIR   the CMake build directory (default: inside setuptools' build/).
                      A directory that holds a configured build already is used as it
                      is configured (only the module is built there): an existing build
                      of the project with -DZEEVRC_BUILD_PYTHON=ON, or one an earlier
                      install made; the two settings above then do not apply.
  CMAKE_BUILD_PARALLEL_LEVEL   build jobs (default: the cores this process may use, at most 6)
"""
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


def _cache_value(build_dir, key):
    cache = build_dir / "CMakeCache.txt"
    if not cache.is_file():
        return None
    for line in cache.read_text(errors="replace").splitlines():
        name, sep, value = line.partition("=")
        if sep and name.split(":")[0] == key:
            return value
    return ""


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "include" / "zeEVRCDec.h").is_file():
            raise RuntimeError(f"{ROOT} is not the zeEVRCDec source tree; install from its python/ folder")
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = Path(os.environ.get("ZEEVRC_PYTHON_BUILD_DIR") or Path(self.build_temp) / "cmake").resolve()
        configured = _cache_value(build_dir, "ZEEVRC_BUILD_PYTHON")
        if configured is None:
            self._configure(build_dir)
        elif configured.upper() not in ("ON", "TRUE", "1", "YES"):
            raise RuntimeError(f"{build_dir} is a build without the Python module: "
                               "configure it with -DZEEVRC_BUILD_PYTHON=ON, or name another directory")
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 2)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(cores, 6))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_zeevrc", "-j", jobs], check=True)
        built = build_dir / "python" / target.name
        if not built.is_file():
            raise RuntimeError(f"{built} was not built: the build in {build_dir} is for another Python "
                               f"than {sys.executable} (its PYTHON_EXECUTABLE: "
                               f"{_cache_value(build_dir, 'PYTHON_EXECUTABLE')})")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)

    def _configure(self, build_dir):
        args = [
            "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DZEEVRC_BUILD_PYTHON=ON",
            "-DZEEVRC_BUILD_TESTS=OFF",
            "-DZEEVRC_BUILD_TOOLS=OFF",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
        ]
        codebooks = os.environ.get("ZEEVRC_CODEBOOKS")
        if codebooks:
            args.append(f"-DZEEVRC_CODEBOOKS={Path(codebooks).resolve()}")
        args += shlex.split(os.environ.get("ZEEVRC_CMAKE_ARGS", ""))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), *args], check=True)


setup(ext_modules=[CMakeExtension("zeevrc._zeevrc")], cmdclass={"build_ext": CMakeBuild})
