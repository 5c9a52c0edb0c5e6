#pragma once

#include "app/common/clock.h"
#include "app/network/chat_attachment.h"
#include "app/resources/file_exchange.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace brevanta {

// What the composer reads of the desktop controller, taken at each of its changes.
struct ComposerHostState
{
    bool busy = false;
    bool switchingProject = false;
    // The agent is connected, and its account may be used.
    bool connected = false;
    bool signedIn = false;
    std::optional<QString> selectedId;

    bool operator==(const ComposerHostState &) const = default;
};

// The studio's task input without a window: the full-access choice saved in desktop-input.json,
// up to five attached files per project copied privately into desktop_attachments, and the send
// that hands them to the host. Attaching and sending exclude each other and themselves.
class DesktopComposerModel : public QObject
{
    Q_OBJECT

public:
    // The host's send: true once the task was handed to the agent.
    using SubmitAction = std::function<QCoro::Task<bool>(bool fullAccess, std::vector<ChatAttachment> attachments)>;

    static constexpr int attachmentLimit = 5;
    static constexpr qint64 largestAttachment = 26'214'400;

    // Reads the saved full-access choice of `profileDirectory`; documents are registered with the
    // worker of the data directory above it.
    DesktopComposerModel(QString profileDirectory, SubmitAction submit, FileExchange::FileChooser chooser,
                         ComposerHostState host, Clock &clock = Clock::system(), QObject *parent = nullptr);

    // Redraws only on a real change: the controller reports every streamed reply delta.
    void setHostState(ComposerHostState host);
    const ComposerHostState &hostState() const { return m_host; }

    bool fullAccess() const { return m_fullAccess; }
    bool attaching() const { return m_attaching; }
    bool sending() const { return m_sending; }
    const std::optional<QString> &error() const { return m_error; }

    // The list attachments of the selected project go to: its id, or "new" without one.
    QString attachmentKey() const;
    // The selected project's attachments.
    std::vector<ChatAttachment> attached() const;

    bool canAct() const;
    bool fieldEnabled() const;
    bool canSend() const;

    // Chooses, checks, copies and registers one file for the selected project.
    QCoro::Task<> attach();
    // Hands the attachments of the selected project to the submit action; `text` is the field's.
    QCoro::Task<> send(QString text);
    // Flips full access and saves the choice.
    void toggle();
    // Takes the attachment at `index` off the selected project's list; its copy stays on disk.
    void removeAttachment(int index);

    QString hint() const;
    QString accessLine() const;
    QString toggleTooltip() const;
    QString sendLabel() const;
    static const QString attachLabel;
    static const QString unavailableDictation;
    // The list of files attached while no project is selected.
    static const QString newProjectKey;

signals:
    void changed();

private:
    // The private copy of `source` under desktop_attachments: a folder of its own, mode 700, the
    // copy mode 600.
    QString copyIntoProfile(const QString &source, const QString &name) const;
    QString dataDirectory() const;
    // A send made without a project may have created one: what it did not hand over goes with
    // that project, so that a failed first send keeps every file.
    void keepWithCreatedProject(const QString &key);

    const QString m_profileDirectory;
    SubmitAction m_submit;
    FileExchange::FileChooser m_chooser;
    ComposerHostState m_host;
    Clock &m_clock;
    bool m_fullAccess = false;
    bool m_attaching = false;
    bool m_sending = false;
    std::optional<QString> m_error;
    std::map<QString, std::vector<ChatAttachment>> m_attachments;
};

// Full access as saved in `<profile>/desktop-input.json`: on only when the file holds
// {"full_access": true}; a missing, unreadable or damaged file means off.
bool savedFullAccess(const QString &profileDirectory);

} // namespace brevanta
