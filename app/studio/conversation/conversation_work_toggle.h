#pragma once

#include <QStringList>
#include <QWidget>

class QPushButton;

namespace brevanta {

class WorkspaceLayout;

// The "expand or collapse all work" text button of one conversation; it shows nothing when the
// conversation holds no public work and its work is not collapsed.
class ConversationWorkToggle : public QWidget
{
    Q_OBJECT

public:
    // `hasPublicWork` as the host finds it with isPublicWorkMessage over its messages.
    ConversationWorkToggle(WorkspaceLayout &layout, QStringList key, bool hasPublicWork, QWidget *parent = nullptr);

    QPushButton *button() const { return m_button; }

private:
    void refresh();

    WorkspaceLayout &m_layout;
    QStringList m_key;
    bool m_hasPublicWork;
    QPushButton *m_button;
};

} // namespace brevanta
