#include "tests/support/app/control_screen.h"

#include "app/studio/conversation/conversation_message_card.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "app/studio/remote_control/phone_task_stop_model.h"

#include <QPlainTextEdit>

namespace brevanta::test {

ControlScreen::ControlScreen(NetworkLink &link, PhoneWake &wake, QSize size)
    : m_screen(std::make_unique<PhoneControls>(link, 0, [] {}, [] {}, &wake))
{
    m_screen->resize(size);
    m_screen->show();
}

ControlScreen::~ControlScreen()
{
    m_screen->model().dispose();
}

QPushButton *ControlScreen::sendButton() const
{
    return keyed<QPushButton>(QStringLiteral("phone-send"));
}

QPushButton *ControlScreen::stopButton() const
{
    return keyed<QPushButton>(PhoneTaskStopModel::key);
}

bool ControlScreen::readyToSend() const
{
    const QPushButton *send = sendButton();
    return send && send->isEnabled();
}

void ControlScreen::typeAndSend(const QString &text)
{
    keyed<QPlainTextEdit>(QStringLiteral("phone-composer"))->setPlainText(text);
    sendButton()->click();
}

bool ControlScreen::showsCard(const QString &text) const
{
    for (ConversationMessageCard *card : m_screen->findChildren<ConversationMessageCard *>()) {
        if (card->isVisibleTo(m_screen.get()) && card->model().input().text == text)
            return true;
    }
    return false;
}

QString ControlScreen::statusText() const
{
    return model().status().value_or(model().connectionError().value_or(QString()));
}

} // namespace brevanta::test
