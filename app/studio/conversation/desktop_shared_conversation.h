#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace brevanta {

class DesktopSharedConversationModel;

// The studio window's two views in one stack: the local studio, and, while a shared conversation
// of the current scope is known, the network page in its remote-control view. Only the view in
// front takes keyboard focus; another scope gets a fresh page.
class DesktopSharedConversation : public QWidget
{
    Q_OBJECT

public:
    // Makes the network page for the shared conversation.
    using PageFactory = std::function<QWidget *()>;

    DesktopSharedConversation(DesktopSharedConversationModel &model, QWidget *local, PageFactory makePage,
                              QWidget *parent = nullptr);

    DesktopSharedConversationModel &model() const { return m_model; }
    QWidget *local() const { return m_local; }
    // The network page, or null while no shared conversation matches.
    QWidget *sharedPage() const { return m_page; }
    // The view in front.
    QWidget *front() const;

private:
    void redraw();

    DesktopSharedConversationModel &m_model;
    QWidget *m_local;
    PageFactory m_makePage;
    QStackedLayout *m_stack;
    QWidget *m_page = nullptr;
    QString m_pageScope;
};

} // namespace brevanta
