"""Builds the zeevrc extension module through the project's CMake build.

The module (zeevrc._zeevrc) is the CMake target _zeevrc, configured from the
repository root with -DZEEVRC_BUILD_PYTHON=ON: it links the same decoder
core, container readers and capture reader as the zeevrc tool. Needs CMake,
Ninja, a C++20 compiler, pybind11-dev, python3-dev and libpcap-dev.

Environment:
  ZEEVRC_CODEBOOKS    a codebook file: build the complete tables into the module
  ZEEVRC_CMAKE_ARGS   more arguments for the CMake configuration
  ZEEVRC_PYTHON_BUILD_DIR   the CMake build directory (default: inside setuptools' build/)
  CMAKE_BUILD_PARALLEL_LEVEL   build jobs (default: the cores this process may use, at most 6)
"""
import os
import shlex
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


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "include" / "zeEVRCDec.h").is_file():
            raise RuntimeError(f"{ROOT} is not the zeEVRCDec source tree; install from its python/ folder")
        out_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(os.environ.get("ZEEVRC_PYTHON_BUILD_DIR") or Path(self.build_temp) / "cmake").resolve()
        args = [
            "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DZEEVRC_BUILD_PYTHON=ON",
            "-DZEEVRC_BUILD_TESTS=OFF",
            "-DZEEVRC_BUILD_TOOLS=OFF",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
            f"-DZEEVRC_PYTHON_OUTPUT_DIR={out_dir}",
        ]
        codebooks = os.environ.get("ZEEVRC_CODEBOOKS")
        if codebooks:
            args.append(f"-DZEEVRC_CODEBOOKS={Path(codebooks).resolve()}")
        args += shlex.split(os.environ.get("ZEEVRC_CMAKE_ARGS", ""))
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 2)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(cores, 6))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), *args], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_zeevrc", "-j", jobs], check=True)


setup(ext_modules=[CMakeExtension("zeevrc._zeevrc")], cmdclass={"build_ext": CMakeBuild})
