#pragma once

#include <QPointer>
#include <QToolButton>

namespace brevanta {

class UsageAccounting;

// The icon button that opens «Расход ИИ» for an accounting: shown only while the relay lets this
// account view usage and taking no room otherwise; checked again on every notification.
class UsageEntryButton : public QToolButton
{
    Q_OBJECT

public:
    explicit UsageEntryButton(UsageAccounting &usage, QWidget *parent = nullptr);

    // Opens the page over the window's page stack, or as a window of its own outside one.
    void open();

private:
    void rebuild();

    QPointer<UsageAccounting> m_usage;
};

} // namespace brevanta
