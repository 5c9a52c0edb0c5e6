/*
 * Turns the state of a scrollback into one visible row out of several that are all built up front.
 * The constructor lays out the rows and connects the buttons, shownFor picks the row, and refresh
 * sets the error text and visibility from it. Clicks go to the scrollback's retry and older, and
 * its changed signal leads back to refresh.
 */
#include "app/studio/conversation/earlier_history_button.h"

#include "app/control/conversation_scrollback.h"
#include "app/design/kit/circular_progress.h"
#include "app/design/kit/skin_glyph.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

EarlierHistoryButton::EarlierHistoryButton(ConversationScrollback &scrollback, QWidget *parent)
    : QWidget(parent)
    , m_scrollback(&scrollback)
    , m_error(new QLabel(this))
    , m_retry(new QPushButton(QStringLiteral("Повторить загрузку истории"), this))
    , m_loadingRow(new QWidget(this))
    , m_earlier(new QPushButton(QStringLiteral("Ранние сообщения"), this))
    , m_beginning(new QLabel(QStringLiteral("Начало разговора"), this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);

    // Plain text keeps markup characters in an error message from being read as rich text.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    column->addWidget(m_error);
    m_retry->setFlat(true);
    m_retry->setProperty("variant", QStringLiteral("text"));
    m_retry->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);

    auto *row = new QHBoxLayout(m_loadingRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new CircularProgress(16, m_loadingRow);
    row->addStretch();
    row->addWidget(spinner);
    row->addWidget(new QLabel(QStringLiteral("Загружаем историю…"), m_loadingRow));
    row->addStretch();
    column->addWidget(m_loadingRow);

    m_earlier->setObjectName(QStringLiteral("history-earlier"));
    m_earlier->setIcon(glyphIcon(Glyph::ExpandLess, m_earlier));
    m_earlier->setFlat(true);
    m_earlier->setProperty("variant", QStringLiteral("text"));
    m_earlier->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_earlier, 0, Qt::AlignHCenter);

    // Takes 85 percent of the resolved pixel size, rounded: 16 gives 13.6 and so 14.
    QFont small = m_beginning->font();
    // The application font is set in pixels, so its point size is unknown here.
    small.setPixelSize(qRound(QFontInfo(small).pixelSize() * 0.85));
    m_beginning->setFont(small);
    m_beginning->setAlignment(Qt::AlignCenter);
    m_beginning->setProperty("role", QStringLiteral("muted"));
    column->addWidget(m_beginning);

    connect(m_retry, &QPushButton::clicked, this, [this] {
        // The guarded pointer turns null when the scrollback is destroyed, so a late click does
        // nothing.
        if (m_scrollback)
            m_scrollback->retry();
    });
    connect(m_earlier, &QPushButton::clicked, this, [this] {
        if (m_scrollback)
            m_scrollback->older();
    });
    connect(&scrollback, &ConversationScrollback::changed, this, &EarlierHistoryButton::refresh);
    refresh();
}

EarlierHistoryButton::Shown EarlierHistoryButton::shownFor(const ConversationScrollback &scrollback)
{
    if (!scrollback.paging())
        return Shown::Nothing;
    // An error wins over loading and older pages, so with all three set the retry button shows and
    // the earlier button stays hidden.
    if (scrollback.error())
        return Shown::Error;
    if (scrollback.loading())
        return Shown::Loading;
    if (scrollback.hasOlder())
        return Shown::Earlier;
    // The start is announced only once the scrollback reports itself loaded; until then, with
    // nothing older known, the widget stays hidden.
    if (scrollback.loaded())
        return Shown::Beginning;
    return Shown::Nothing;
}

void EarlierHistoryButton::refresh()
{
    m_shown = m_scrollback ? shownFor(*m_scrollback) : Shown::Nothing;
    m_error->setText(m_scrollback && m_scrollback->error() ? *m_scrollback->error() : QString());
    m_error->setVisible(m_shown == Shown::Error);
    m_retry->setVisible(m_shown == Shown::Error);
    m_loadingRow->setVisible(m_shown == Shown::Loading);
    m_earlier->setVisible(m_shown == Shown::Earlier);
    m_beginning->setVisible(m_shown == Shown::Beginning);
    // Hiding the whole widget also takes the column's margins out of the surrounding layout.
    setVisible(m_shown != Shown::Nothing);
}

} // namespace brevanta
