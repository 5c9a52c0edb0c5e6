"""What the tests of the developer scripts share: running a script over a tree made in a temporary folder."""
import pathlib
import subprocess
import sys
import tempfile
import unittest


def run_script(script, root):
    """(exit code, standard output) of the script run over root."""
    result = subprocess.run([sys.executable, str(script), str(root)], capture_output=True, text=True)
    return result.returncode, result.stdout


def write(root, relative, text):
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


class TreeTestCase(unittest.TestCase):
    """A test with an empty temporary folder, self.root, to build a tree in."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()
