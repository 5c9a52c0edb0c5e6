#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace brevanta {

class ConversationSidebar;
class GlyphLabel;
class ProjectSidebarModel;
class VscodeChatCatalogue;

// The navigation pane of the studio home: "Новая идея", "Подключить папку", the chat list, the
// agent's status row, "Отключить" and "Настройки помощника". It follows the home's changes.
class ProjectSidebar : public QWidget
{
    Q_OBJECT

public:
    // `afterSuccess` runs after the chat list switched (the home closes its drawer).
    ProjectSidebar(ProjectSidebarModel &model, VscodeChatCatalogue &chats, std::function<void()> afterSuccess,
                   QWidget *parent = nullptr);

    ConversationSidebar *chatList() const { return m_chats; }
    QPushButton *newProjectButton() const { return m_newProject; }
    QPushButton *openFolderButton() const { return m_openFolder; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QLabel *statusLabel() const { return m_status; }

protected:
    // The skinned white of the frame's theme, looked up at each paint.
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();

    ProjectSidebarModel &m_model;
    QPushButton *m_newProject;
    QPushButton *m_openFolder;
    ConversationSidebar *m_chats;
    QWidget *m_statusIcons;
    GlyphLabel *m_linked;
    GlyphLabel *m_unlinked;
    QLabel *m_status;
    QPushButton *m_disconnect;
};

} // namespace brevanta
