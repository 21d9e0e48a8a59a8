"""The Python package as users install it: `pip install ./python` (with
Debian's setuptools, no index), the wheel of `make python-wheel` that
carries the filter, and the message when no filter library can be found.
Everything is installed with --target into scratch folders; nothing global
changes.

Run by CTest with TJ_SOURCE_DIR, TJ_BUILD_DIR (a normal build), TJ_SAMPLES
and TJ_TEST_TMPDIR set."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("TJ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("TJ_BUILD_DIR", os.path.join(SOURCE, "build"))
SAMPLE = os.path.join(os.environ.get("TJ_SAMPLES", os.path.join(SOURCE, "samples")), "multi-image.tif")

# What a user runs after installing: the sections of a sample, the version,
# and where the filter came from.
USE = """
import tjfilter
from tjfilter import _binding
with tjfilter.open(%r) as stream:
    print(tjfilter.__version__, stream.n_frames, [s.kind for s in stream])
print(_binding.library().path)
""" % SAMPLE


def scratch():
    base = os.environ.get("TJ_TEST_TMPDIR") or None
    if base:
        os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix="package-", dir=base)


def pip_install(what, target):
    """pip install into target with Debian's setuptools and no index."""
    run = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation",
                          "--no-deps", "--no-index", "--target", target, what],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError("pip install %s failed:\n%s%s" % (what, run.stdout, run.stderr))


def clean_environment(**extra):
    """A user's environment: no variable of the build or of this test."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp"), "PYTHONDONTWRITEBYTECODE": "1"}
    env.update(extra)
    return env


class Package(unittest.TestCase):

    def use(self, env):
        run = subprocess.run([sys.executable, "-c", USE], capture_output=True, text=True, env=env, cwd="/")
        self.assertEqual(run.returncode, 0, run.stderr)
        first, library = run.stdout.splitlines()
        return first, library

    def test_pip_install_of_the_source_folder(self):
        import tjfilter
        work = scratch()
        tree = os.path.join(work, "python")  # a copy: pip builds in the folder it is given
        shutil.copytree(os.path.join(SOURCE, "python"), tree,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "tests"))
        target = os.path.join(work, "site")
        pip_install(tree, target)
        self.assertTrue(os.path.exists(os.path.join(target, "tjfilter", "__init__.py")))
        first, library = self.use(clean_environment(
            PYTHONPATH=target, TJFILTER_LIBRARY=os.path.join(BUILD, "lib", "libtjfilter.so")))
        self.assertEqual(first, "%s 3 ['rgb', 'palette', 'grey']" % tjfilter.__version__)
        self.assertEqual(library, os.path.join(BUILD, "lib", "libtjfilter.so"))

    def test_wheel_carries_the_filter(self):
        work = scratch()
        dist = os.path.join(work, "dist")
        run = subprocess.run([os.path.join(SOURCE, "tools", "python_wheel.sh"), BUILD, dist, sys.executable],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        wheel = run.stdout.strip().splitlines()[-1]
        self.assertRegex(os.path.basename(wheel), r"^tjfilter-[\d.]+-py3-none-linux_\w+\.whl$")
        target = os.path.join(work, "site")
        pip_install(wheel, target)
        for name in ("libtjfilter.so", "libnebo_ut.so"):
            self.assertTrue(os.path.exists(os.path.join(target, "tjfilter", name)), name)
        # Nothing but the installed folder: no TJFILTER_LIBRARY, no build tree.
        first, library = self.use(clean_environment(PYTHONPATH=target))
        self.assertTrue(first.endswith(" 3 ['rgb', 'palette', 'grey']"), first)
        self.assertEqual(library, os.path.join(target, "tjfilter", "libtjfilter.so"))

    def test_a_missing_library_says_what_to_do(self):
        code = "import tjfilter\ntjfilter.open(%r)" % SAMPLE
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd="/",
                             env=clean_environment(PYTHONPATH=os.path.join(SOURCE, "python"),
                                                   TJFILTER_LIBRARY="/nowhere/libtjfilter.so"))
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("libtjfilter.so was not found at /nowhere/libtjfilter.so (TJFILTER_LIBRARY)", run.stderr)
        for hint in ("TJFILTER_LIBRARY=$PWD/build/lib/libtjfilter.so", "make install", "make python-wheel"):
            self.assertIn(hint, run.stderr)
        self.assertIn("OSError", run.stderr)


if __name__ == "__main__":
    unittest.main()
