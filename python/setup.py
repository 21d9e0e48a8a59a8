"""The build of the tjfilter package; its metadata is in pyproject.toml.

A tree that carries the filter's shared libraries in tjfilter/ (the one
`make python-wheel` stages) makes a wheel for this platform, tagged
py3-none-<platform>: the package itself is plain Python over ctypes, the
libraries are not. Without them the wheel is pure (py3-none-any)."""

import glob
import os

from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
carries_libraries = bool(glob.glob(os.path.join(here, "tjfilter", "*.so*")))
commands = {}
if carries_libraries:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none") + super().get_tag()[2:]

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands)
