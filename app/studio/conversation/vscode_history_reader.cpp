/*
 * Draws one chat's history and turns clicks and scrolling into calls on the model. State comes
 * back one way: the model emits changed, rebuild() reads the visible state again, and
 * rebuildList() matches the card rows to the model's entries, keeping those that still fit. The
 * scroll position is held as a distance from the bottom, which scrolled() writes and the range
 * handler uses to restore the place. leave() announces the result before the page goes, while
 * push() waits for the widget's destruction and then returns it.
 */
#include "app/studio/conversation/vscode_history_reader.h"

#include "app/control/conversation_scrollback.h"
#include "app/design/kit/ask_dialogs.h"
#include "app/common/signalled_or_gone.h"
#include "app/design/kit/circular_progress.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/snack_bar.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/conversation/conversation_message_card.h"
#include "app/studio/conversation/earlier_history_button.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <set>
#include <utility>

namespace brevanta {

namespace {

constexpr std::chrono::milliseconds noticeDuration{4000};

QProgressBar *readerBar()
{
    auto *bar = new QProgressBar;
    // An equal minimum and maximum put a QProgressBar in its busy state, which shows no share
    // done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    return bar;
}

} // namespace

VscodeHistoryReader::VscodeHistoryReader(VscodeHistoryReaderModel::Input input, QWidget *parent, Clock &clock)
    : QWidget(parent)
    , m_model(new VscodeHistoryReaderModel(std::move(input), clock, this))
    , m_clock(clock)
    , m_refresh(new QToolButton)
    , m_title(styledParagraph(QString(), "heading"))
    , m_status(styledParagraph(QString(), "muted"))
    , m_progress(readerBar())
    , m_pending(styledParagraph(VscodeHistoryReaderModel::pendingNote, "muted"))
    , m_stale(styledButton(QStringLiteral("Загрузить новые сообщения исходного чата"), "text"))
    , m_error(styledParagraph(QString(), "error"))
    , m_retry(styledButton(QStringLiteral("Повторить загрузку"), "text"))
    , m_spinner(new CircularProgress(32))
    , m_list(new QScrollArea)
    , m_latest(new QToolButton)
    , m_newer(styledButton(QStringLiteral("Более поздние сообщения"), "text"))
    , m_continue(styledButton(QString(), "filled"))
{
    m_continue->setIcon(glyphIcon(Glyph::ChatBubble, m_continue));
    setObjectName(QStringLiteral("vscode-history-reader"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    auto *bar = new QHBoxLayout;
    // Closing gives no result, as leaving a page does.
    QPushButton *back = backButton();
    connect(back, &QPushButton::clicked, this, [this] { leave(false); });
    bar->addWidget(back);
    bar->addWidget(m_title, 1);
    m_refresh->setIcon(glyphIcon(Glyph::Refresh, m_refresh));
    m_refresh->setToolTip(QStringLiteral("Обновить историю"));
    m_refresh->setAutoRaise(true);
    bar->addWidget(m_refresh);
    column->addLayout(bar);

    m_status->setAlignment(Qt::AlignCenter);
    column->addWidget(m_status);
    column->addWidget(m_progress);
    column->addWidget(m_pending);
    column->addWidget(m_stale, 0, Qt::AlignHCenter);
    m_error->setAlignment(Qt::AlignCenter);
    column->addWidget(m_error);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);

    column->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_list->setObjectName(QStringLiteral("full-vscode-history"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The cards sit on the screen's own background, in the theme's colours.
    m_list->viewport()->setAutoFillBackground(false);
    column->addWidget(m_list, 1);

    m_latest->setIcon(glyphIcon(Glyph::ExpandMore, m_latest));
    m_latest->setToolTip(QStringLiteral("К последним сообщениям"));
    m_latest->setAutoRaise(true);
    column->addWidget(m_latest, 0, Qt::AlignRight);
    column->addWidget(m_newer, 0, Qt::AlignHCenter);
    column->addWidget(m_continue, 0, Qt::AlignRight);

    // True is passed on to the source's load as its force flag. A QCoro task starts at once and
    // runs on after its handle is dropped, so the local variable going out of scope cancels
    // nothing.
    const auto reopen = [this] { QCoro::Task<> opening = m_model->open(true); };
    connect(m_refresh, &QToolButton::clicked, this, reopen);
    connect(m_stale, &QPushButton::clicked, this, reopen);
    connect(m_retry, &QPushButton::clicked, this, reopen);
    connect(m_newer, &QPushButton::clicked, m_model, &VscodeHistoryReaderModel::newer);
    connect(m_continue, &QPushButton::clicked, this, [this] { QCoro::Task<> continuing = m_model->continueChat(); });
    connect(m_latest, &QToolButton::clicked, this, [this] { QCoro::Task<> scrolling = toLatest(); });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &VscodeHistoryReader::scrolled);
    // The list is anchored at its newest end: new messages follow a reader there, and older pages
    // arriving above leave the reader's place where it was.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // With a maximum of 1000 and a value of 900, m_fromNewest is 100; when older cards raise
        // the maximum to 1400, the value becomes 1300, still 100 from the end.
        m_list->verticalScrollBar()->setValue(maximum - m_fromNewest);
    });
    connect(m_model, &VscodeHistoryReaderModel::changed, this, &VscodeHistoryReader::rebuild);
    connect(m_model, &VscodeHistoryReaderModel::continued, this, [this] { leave(true); });
    rebuild();
}

// The result travels through the left signal into a shared flag. The flag starts false, so a
// reader that closes without passing through leave() counts as not continued.
QCoro::Task<bool> VscodeHistoryReader::push(QWidget *from, VscodeHistoryReaderModel::Input input)
{
    QPointer<VscodeHistoryReader> reader(new VscodeHistoryReader(std::move(input)));
    auto continued = std::make_shared<bool>(false);
    connect(reader.data(), &VscodeHistoryReader::left, reader.data(), [continued](bool result) { *continued = result; });
    if (PageStack *stack = PageStack::of(from))
        stack->push(reader.data());
    else
        PageStack::open(from, reader.data(), QStringLiteral("История чата"), QSize(760, 640));
    // Waits for the destruction, not for left, so the caller resumes once the page is gone; the
    // shared flag does not depend on the reader's lifetime.
    co_await SignalledOrGone(reader.data(), &QObject::destroyed);
    co_return *continued;
}

void VscodeHistoryReader::leave(bool continued)
{
    // Comes before the pop or close, since push() reads the result as soon as the reader is
    // destroyed.
    emit left(continued);
    // A page of the window's stack, or a window of its own outside one, as it was opened.
    if (PageStack *stack = PageStack::of(this)) {
        // A continue can finish while another page lies over the reader; without this test the pop
        // would take that page away instead.
        if (stack->top() == this)
            stack->pop(continued ? 1 : -1);
    } else {
        close();
    }
}

void VscodeHistoryReader::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // std::exchange returns the old value: false on the first show, which opens the history, and
    // true on later ones, which must not load it anew.
    if (std::exchange(m_started, true))
        return;
    QCoro::Task<> opening = m_model->open();
}

void VscodeHistoryReader::rebuild()
{
    // Must come first, because what is read below rests on the scrollback and status that this may
    // reset.
    m_model->checkSource();
    m_title->setText(m_model->title());
    m_refresh->setEnabled(!m_model->opening());
    const std::optional<QString> status = m_model->statusLine();
    m_status->setText(status.value_or(QString()));
    m_status->setVisible(status.has_value());
    m_progress->setVisible(m_model->showsProgress());
    m_pending->setVisible(m_model->showsPendingNote());
    m_stale->setVisible(m_model->showsStaleButton());
    const std::optional<QString> error = m_model->errorLine();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    // errorLine() gives nothing while an open runs, so a click here hides both the error and this
    // button until that open ends.
    m_retry->setVisible(error.has_value());
    m_spinner->setVisible(m_model->showsSpinner());
    const bool listed = m_model->scrollback() != nullptr;
    m_list->setVisible(listed);
    m_latest->setVisible(listed);
    m_newer->setVisible(m_model->showsNewerButton());
    m_newer->setEnabled(m_model->newerEnabled());
    m_continue->setVisible(m_model->canContinue());
    m_continue->setText(m_model->continueText());
    m_continue->setEnabled(!m_model->continuing());
    rebuildList();
}

void VscodeHistoryReader::attachScrollback()
{
    m_shownScrollback = m_model->scrollback();
    // The old rows are children of the old content widget, which setWidget() below deletes, so
    // their pointers must leave the map.
    m_rows.clear();
    m_fromNewest = 0;
    m_listContent = new QWidget;
    m_listColumn = new QVBoxLayout(m_listContent);
    m_listColumn->setContentsMargins(0, 0, 8, 0);
    m_listColumn->setSpacing(8);
    m_earlier = m_shownScrollback ? new EarlierHistoryButton(*m_shownScrollback) : nullptr;
    if (m_earlier)
        m_listColumn->addWidget(m_earlier);
    m_listColumn->addStretch();
    m_list->setWidget(m_listContent);
    // setWidget() turns background filling on for its widget, so switching it off has to follow
    // that call.
    m_listContent->setAutoFillBackground(false);
}

void VscodeHistoryReader::rebuildList()
{
    // A destroyed scrollback turns the QPointer null, so a new one counts as different even at the
    // old address. The second test covers the first build, when both sides are null and there is
    // no content yet.
    if (m_shownScrollback != m_model->scrollback() || !m_listContent)
        attachScrollback();
    if (!m_shownScrollback)
        return;
    if (m_earlier)
        m_earlier->refresh();

    const std::vector<VscodeHistoryReaderModel::Entry> entries = m_model->entries();
    std::set<QString> kept;
    // Oldest first below the earlier-history line, the newest just above the closing stretch.
    int position = m_earlier ? 1 : 0;
    for (const VscodeHistoryReaderModel::Entry &entry : entries) {
        kept.insert(entry.key);
        auto found = m_rows.find(entry.key);
        // A row gets its text when it is built, so a message whose text changed under the same key
        // needs a new one. Deleting the old widget also takes it out of the layout.
        if (found != m_rows.end() && found->second.second != entry.text) {
            delete found->second.first;
            m_rows.erase(found);
            found = m_rows.end();
        }
        QWidget *row = nullptr;
        if (found == m_rows.end()) {
            row = new QWidget;
            auto *rowColumn = new QVBoxLayout(row);
            rowColumn->setContentsMargins(0, 0, 0, 0);
            rowColumn->setSpacing(2);
            ConversationMessageCardModel::Input card{entry.text, entry.fromUser, entry.phase, false, false, entry.cardKey};
            rowColumn->addWidget(new ConversationMessageCard(card, &m_storage));
            auto *copy = new QToolButton;
            copy->setIcon(glyphIcon(Glyph::Copy, copy));
            copy->setToolTip(QStringLiteral("Копировать сообщение"));
            copy->setAutoRaise(true);
            copy->setIconSize(QSize(14, 14));
            // The entries are gone by the time of a click, so the lambda owns a copy of the text.
            const QString text = entry.text;
            connect(copy, &QToolButton::clicked, this, [this, text] { copyMessage(text); });
            rowColumn->addWidget(copy, 0, Qt::AlignRight);
            row->setProperty("historyKey", entry.cardKey);
            m_rows.emplace(entry.key, std::make_pair(row, entry.text));
        } else {
            row = found->second.first;
        }
        // A new row has index -1 and is inserted. With A and B at 1 and 2 and a new X before them,
        // X goes in at 1 and pushes A and B to 2 and 3, where they already match and are left
        // alone.
        if (m_listColumn->indexOf(row) != position)
            m_listColumn->insertWidget(position, row);
        ++position;
    }
    // Rows whose message is no longer among the entries are removed here. erase() returns the next
    // iterator, since the erased one can't be advanced.
    for (auto row = m_rows.begin(); row != m_rows.end();) {
        if (kept.count(row->first)) {
            ++row;
            continue;
        }
        delete row->second.first;
        row = m_rows.erase(row);
    }
}

QCoro::Task<> VscodeHistoryReader::toLatest()
{
    // The reader may be closed while the newest page is fetched; its members must not be touched
    // then.
    const QPointer<VscodeHistoryReader> alive(this);
    QCoro::Task<> showing = m_model->showLatest();
    co_await std::move(showing);
    if (!alive)
        co_return;
    auto *scroll = m_list->verticalScrollBar();
    // No start value is set, so the animation begins at the current place. Each step that moves
    // the bar runs scrolled(), which keeps m_fromNewest up to date.
    auto *animation = new QPropertyAnimation(scroll, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(scroll->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Measures the place from both ends: at value 900 in a range of 0 to 1000, the newest end is 100
// away, kept for the range handler, and the oldest 900, which the model weighs for loading older
// pages.
void VscodeHistoryReader::scrolled()
{
    auto *scroll = m_list->verticalScrollBar();
    m_fromNewest = scroll->maximum() - scroll->value();
    m_model->scrolled(scroll->value() - scroll->minimum());
}

QStringList VscodeHistoryReader::shownKeys() const
{
    QStringList keys;
    if (!m_listColumn)
        return keys;
    // Walks the layout, since m_rows is sorted by key and not by age. The stretch has no widget
    // and the earlier-history button no historyKey, so both are skipped.
    for (int index = 0; index < m_listColumn->count(); ++index) {
        if (QWidget *row = m_listColumn->itemAt(index)->widget(); row && row->property("historyKey").isValid())
            keys.push_back(row->property("historyKey").toString());
    }
    return keys;
}

void VscodeHistoryReader::copyMessage(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    SnackBar::of(this, m_clock).showNotice(VscodeHistoryReaderModel::copiedNotice, noticeDuration);
}

} // namespace brevanta
