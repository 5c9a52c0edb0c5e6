#pragma once

#include <QString>

#include <optional>

namespace brevanta {

// A model hosting beside the local process: pushing is not publishing, and a rollback to version 1
// is confirmed by opening the site with the local process stopped.
class DeploySimulation
{
public:
    static const QString title;
    static const QString subtitle;
    static const QString schemeCaption;
    static const QString pushLabel;
    static const QString publishLabel;
    static const QString stopLocalLabel;
    static const QString openHostedLabel;
    static const QString updateLabel;
    static const QString rollbackLabel;
    static const QString note;

    bool localRunning() const { return m_localRunning; }
    bool pushed() const { return m_pushed; }
    // The version the hosting serves; none before the first release.
    std::optional<int> hostedVersion() const { return m_hostedVersion; }
    bool updated() const { return m_updated; }
    bool rolledBack() const { return m_rolledBack; }
    bool done() const { return m_done; }
    const QString &message() const { return m_message; }

    void push();
    void publish();
    void stopLocal();
    void openHosted();
    void update();
    void rollback();

    QString siteLine() const;
    QString localLine() const;
    QString repositoryLine() const;

private:
    QString localState() const;

    bool m_localRunning = true;
    bool m_pushed = false;
    std::optional<int> m_hostedVersion;
    bool m_updated = false;
    bool m_rolledBack = false;
    bool m_done = false;
    QString m_message = QStringLiteral("Коммит и push сохраняют код. Попробуйте открыть публичную версию до публикации.");
};

} // namespace brevanta
