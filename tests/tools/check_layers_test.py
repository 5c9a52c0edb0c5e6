#!/usr/bin/env python3
"""The layer check, run over trees made in temporary folders."""
import pathlib
import shutil
import unittest

from script_tree import TreeTestCase, run_script, write

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
CHECK = REPOSITORY / "tools" / "check-layers"


def run_check(root):
    return run_script(CHECK, root)


class CheckLayersTest(TreeTestCase):
    def test_a_back_edge_planted_in_a_copy_of_the_application_is_reported(self):
        shutil.copytree(REPOSITORY / "app", self.root / "app")
        _, before = run_check(self.root)
        clock = self.root / "app" / "common" / "clock.h"
        lines = clock.read_text(encoding="utf-8").splitlines(keepends=True)
        planted = '#include "app/network/network_link.h"\n'
        lines.insert(1, planted)
        clock.write_text("".join(lines), encoding="utf-8")

        code, after = run_check(self.root)

        self.assertEqual(code, 1)
        expected = f"app/common/clock.h:2: common must not include network: {planted.strip()}"
        self.assertIn(expected, after.splitlines())
        added = set(after.splitlines()) - set(before.splitlines())
        self.assertEqual(added, {expected})

    def test_includes_pass_only_downwards(self):
        cases = [
            # (file, include, passes)
            ("app/network/a.cpp", "app/common/clock.h", True),
            ("app/network/a.cpp", "app/network/b.h", True),
            ("app/shell/a.cpp", "app/studio/b.h", True),
            ("app/studio/a.cpp", "app/relay/b.h", True),
            ("app/main.cpp", "app/shell/b.h", True),
            ("app/common/a.h", "app/relay/b.h", False),
            ("app/trust/a.cpp", "app/network/b.h", False),
            ("app/trust/a.cpp", "app/resources/b.h", False),
            ("app/host/a.h", "app/studio/b.h", False),
            ("app/network/a.h", "app/unplaced/b.h", False),
            ("app/unplaced/a.h", "app/common/b.h", False),
            ("app/studio/home/a.cpp", "app/design/kit/b.h", True),
            ("app/studio/home/a.cpp", "app/studio/network_pages/b.h", True),
            ("app/course/a.cpp", "app/design/appearance/b.h", True),
            ("app/design/kit/a.cpp", "app/design/appearance/b.h", True),
            ("app/design/kit/a.cpp", "app/studio/home/b.h", False),
            ("app/design/appearance/a.h", "app/relay/b.h", False),
            ("app/course/a.cpp", "app/studio/home/b.h", False),
            ("app/studio/a.cpp", "app/course/b.h", False),
        ]
        for source, target, passes in cases:
            with self.subTest(source=source, target=target):
                shutil.rmtree(self.root / "app", ignore_errors=True)
                write(self.root, source, f'#pragma once\n\n#include <string>\n#include "{target}"\n')
                code, output = run_check(self.root)
                self.assertEqual(code, 0 if passes else 1, output)
                if not passes:
                    self.assertIn(source, output)

    def test_an_include_in_a_comment_or_a_string_is_not_an_edge(self):
        write(self.root, "app/common/a.cpp",
              '// #include "app/shell/b.h"\nconst char *text = "#include \\"app/shell/b.h\\"";\n')
        self.assertEqual(run_check(self.root), (0, ""))


if __name__ == "__main__":
    unittest.main()
