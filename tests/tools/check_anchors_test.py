#!/usr/bin/env python3
"""The whole-text pattern check, run over trees made in temporary folders."""
import pathlib
import shutil
import unittest

from script_tree import TreeTestCase, run_script, write

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
CHECK = REPOSITORY / "tools" / "check-anchors"


def run_check(root):
    return run_script(CHECK, root)


class CheckAnchorsTest(TreeTestCase):
    def test_a_pattern_planted_in_a_copy_of_the_sources_is_reported(self):
        for folder in ("app", "security", "local_relay"):
            shutil.copytree(REPOSITORY / folder, self.root / folder)
        self.assertEqual(run_check(self.root), (0, ""))
        source = self.root / "app" / "course" / "progress.cpp"
        planted = '    static const QRegularExpression planted(QStringLiteral("^[0-9a-f]{32}$"));\n'
        lines = source.read_text(encoding="utf-8").splitlines(keepends=True)
        lines.insert(2, planted)
        source.write_text("".join(lines), encoding="utf-8")

        code, output = run_check(self.root)

        self.assertEqual(code, 1)
        self.assertEqual(output.splitlines(), [
            'app/course/progress.cpp:3: a whole-text pattern must be built with anchoredPattern: "^[0-9a-f]{32}$"'])

    def test_only_patterns_written_caret_to_dollar_fail(self):
        cases = [
            # (source text, fails)
            ('QRegularExpression p(QStringLiteral("^[a-f0-9]{40}$"));', True),
            ('auto p = R"(^(\\d{4})-(\\d{2})$)";', True),
            ('auto p = R"x(^a)b$)x";', True),
            ('QStringLiteral("^[a-z]+"\n    "[0-9]*$")', True),
            ('matches(text, "^[0-9]+$")', True),
            ('QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{40}"))', False),
            ('QStringLiteral("^[0-9]+")', False),
            ('QStringLiteral("(^|\\\\s)sleep\\\\.target(\\\\s|$)")', False),
            ('QStringLiteral("^costs \\\\$")', False),
            ('// QStringLiteral("^[0-9]+$")', False),
            ('/* "^[0-9]+$" */', False),
            ("char c = '\"'; auto s = \"^x$\";", True),
            # Patterns joined at run time, or across a comment, and those with "^" or "$" inside a group.
            ('QStringLiteral("^") + tail + QStringLiteral("$")', True),
            ('QStringLiteral("^") % QRegularExpression::escape(name) % QStringLiteral("$")', True),
            ('QString("^[a-z]+") + "$"', True),
            ("QLatin1Char('^') + parts.join(QLatin1Char('|')) + QLatin1Char('$')", True),
            ('QStringLiteral("(?i)^[a-f0-9]{40}$")', True),
            ('QStringLiteral("^(?:[a-z]+|[0-9]+$)")', True),
            ('QStringLiteral("^[a-z]+" /* letters */ "$")', True),
            ('QStringLiteral("^[a-z]+" // letters\n    "[0-9]*$")', True),
            ('QStringLiteral("^") + m->tail(a, b) + QStringLiteral("$")', True),
            ('QStringLiteral("^") + tail', False),
            ('f(QStringLiteral("^a"), QStringLiteral("b$"))', False),
            ('QStringList{QStringLiteral("^a"), tail + QStringLiteral("b$")}', False),
            ('ok ? QStringLiteral("^a") : QStringLiteral("b$")', False),
            ('text = QStringLiteral("^a"); text += QStringLiteral("b$");', False),
            ("text.startsWith(QLatin1Char('^')) && text.endsWith(QLatin1Char('$'))", False),
            ('QStringLiteral("(?i)[a-f0-9]{40}$")', False),
        ]
        for text, fails in cases:
            with self.subTest(text=text):
                shutil.rmtree(self.root / "app", ignore_errors=True)
                write(self.root, "app/common/a.cpp", text + "\n")
                code, output = run_check(self.root)
                self.assertEqual(code, 1 if fails else 0, output)
                if fails:
                    self.assertIn("app/common/a.cpp:1:", output)

    def test_security_and_the_local_relay_are_checked_too(self):
        (self.root / "app").mkdir()
        write(self.root, "security/a.cpp", 'auto p = "^[a-z]+$";\n')
        write(self.root, "local_relay/b.h", 'auto p = "^[a-z]+$";\n')
        code, output = run_check(self.root)
        self.assertEqual(code, 1)
        self.assertEqual(sorted(line.split(":")[0] for line in output.splitlines()),
                         ["local_relay/b.h", "security/a.cpp"])


if __name__ == "__main__":
    unittest.main()
