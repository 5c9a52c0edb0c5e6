#pragma once

#include <QString>

#include <optional>

namespace brevanta {

// One file under version control: commits, a breaking edit, the check of its button and a restore
// from the latest commit. Solved after a working commit, a failed check, a restore and a passing check.
class GitSimulation
{
public:
    static const QString title;
    static const QString subtitle;
    static const QString commitLabel;
    static const QString editLabel;
    static const QString testLabel;
    static const QString restoreLabel;
    static const QString taskNote;

    bool broken() const { return m_broken; }
    // None while no commit exists; otherwise whether the latest commit holds a broken version.
    std::optional<bool> committedBroken() const { return m_committedBroken; }
    int commits() const { return m_commits; }
    bool failedCheck() const { return m_failedCheck; }
    bool restored() const { return m_restored; }
    bool done() const { return m_done; }
    const QString &message() const { return m_message; }

    void commit();
    void edit();
    void test();
    void restore();

    QString fileLine() const;
    QString resultLine() const;
    QString historyLine() const;

private:
    QString commitLabelText() const;

    bool m_broken = false;
    std::optional<bool> m_committedBroken;
    int m_commits = 0;
    bool m_failedCheck = false;
    bool m_restored = false;
    bool m_done = false;
    QString m_message = QStringLiteral("Сначала сохраните работающую версию. Затем попробуйте её сломать.");
};

} // namespace brevanta
