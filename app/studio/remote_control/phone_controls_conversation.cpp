// The conversation page of the remote control: header, messages and composer.
#include "app/studio/remote_control/phone_controls.h"

#include "app/common/json_members.h"
#include "app/control/conversation_scrollback.h"
#include "app/control/remote_speech_controls.h"
#include "app/control/speech_menu.h"
#include "app/design/kit/keyed_slot.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/chat_titles.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/conversation_message_card.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "app/studio/conversation/conversation_sidebar.h"
#include "app/studio/conversation/conversation_work_toggle.h"
#include "app/studio/conversation/earlier_history_button.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/device_resources/voice_input_button.h"
#include "app/studio/home/workspace_panel_actions.h"
#include "app/studio/home/workspace_panels.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "app/studio/remote_control/phone_screen_values.h"
#include "app/studio/remote_control/phone_task_stop_model.h"
#include "app/studio/usage_page/usage_entry_button.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brevanta {

namespace {

const QString unsupportedDictation =
    QStringLiteral("Распознавание сейчас недоступно. Проверьте подключение к устройству с распознаванием речи.");

// The object name is set only when one is given, so the lines made without an argument have no
// name to be found or styled by.
QLabel *smallLine(const QString &name = QString())
{
    QLabel *line = resource_widgets::plainLine(QString(), "muted");
    if (!name.isEmpty())
        line->setObjectName(name);
    return line;
}

// The card state key of a message of the conversation `conversation` at `position`.
QString messageKey(const ConversationKey &conversation, const Json &message, int position, const WorkState &work)
{
    // The first of the three fields that yields a non-empty text becomes the identity, and the
    // later ones are then not read. A message with both history_key and itemId is therefore known
    // by its history_key.
    QString identity;
    for (const char *key : {"history_key", "archive_item_id", "itemId"}) {
        if (identity.isEmpty())
            identity = jsonMemberTextForm(message, key).value_or(QString());
    }
    // The position is the last resort. Such a key belongs to the place in the list and not to the
    // message, so it passes to another message when one is inserted before it.
    if (identity.isEmpty())
        identity = QString::number(position);
    // Only commentary messages carry the work generation, so they get new keys with each new
    // generation, while the others keep 0 and with it their keys. For a conversation of "a" and
    // "b", identity "m7" and generation 3, the parts are a, b, m7, 3 for commentary and a, b, m7,
    // 0 otherwise.
    const bool progress = jsonMemberText(message, "phase") == u"commentary";
    JsonArray parts;
    for (const QString &part : conversation)
        parts.push_back(part);
    parts.push_back(identity);
    parts.push_back(progress ? work.generation : 0);
    // Serialising an array keeps the parts apart, whereas joining them plainly would give "a","bc"
    // and "ab","c" the same key.
    return QString::fromStdString(plainJson(parts));
}

// What the speech menu needs to notice a change of the view: its busy flag and its newest message.
QString speechState(const Json &view)
{
    // A view without messages, or with something other than an array there, counts as having none.
    // The newest message is then null, and back() is not called on an empty array.
    const Json *messages = jsonMember(view, "messages");
    const std::size_t count = messages && messages->is_array() ? messages->size() : 0;
    const Json *newest = count ? &messages->back() : nullptr;
    // The length of the newest text stands in for the text itself, which keeps the state short
    // while a growing answer still changes it. A busy view of 3 messages whose last has 12
    // characters and item_id "x" gives "1|3|12|x".
    return QStringLiteral("%1|%2|%3|%4")
        .arg(jsonMemberTrue(view, "busy"))
        .arg(count)
        .arg(newest ? jsonMemberText(*newest, "text").size() : 0)
        .arg(newest ? jsonMemberText(*newest, "item_id") + jsonMemberText(*newest, "archive_item_id") : QString());
}

// The composer's controls on one line; where they do not all fit at their sizes, the trailing
// buttons (send and stop) go to a line of their own below, so that no label is cut.
class ControlRow : public QWidget
{
public:
    ControlRow()
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        m_first = new QHBoxLayout;
        m_first->setContentsMargins(0, 0, 0, 0);
        column->addLayout(m_first);
        // Empty but for its stretch, the second line takes no room.
        m_secondLine = new QHBoxLayout;
        m_secondLine->setContentsMargins(0, 0, 0, 0);
        // The stretch comes before any button added later, so the buttons that move down here
        // stand at the right edge.
        m_secondLine->addStretch();
        column->addLayout(m_secondLine);
    }

    // A widget added this way stays on the first line for good; place() only measures it.
    void add(QWidget *widget, int stretch = 0) { m_first->addWidget(widget, stretch); }
    // Trailing widgets start on the first line and are also remembered here, because place() has
    // to find them on whichever line they are at the time. The order of the calls is the order in
    // which they appear.
    void addTrailing(QWidget *widget)
    {
        m_trailing.push_back(widget);
        m_first->addWidget(widget);
    }

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        // A button shown, hidden or relabelled changes what fits.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
            place();
        return handled;
    }

private:
    // Measures what the shown controls need on one line and moves the trailing widgets to the line
    // that follows from it. The sum does not depend on where those widgets are now, so a second
    // run at the same width reaches the same answer.
    void place()
    {
        int needed = 0;
        int shown = 0;
        for (int index = 0; index < m_first->count(); ++index) {
            // Items without a widget, such as spacers, give null here. Trailing widgets are
            // skipped even when they are on this line, since the next loop counts them wherever
            // they stand.
            QWidget *widget = m_first->itemAt(index)->widget();
            if (widget && !widget->isHidden() && !isTrailing(widget)) {
                // isHidden() tells whether the widget itself was hidden, so the measure also works
                // before the window is on screen. The larger of hint and minimum is taken because
                // a control may have a minimum beyond its hint, as the stop button can with its
                // 108 pixels.
                needed += widget->sizeHint().expandedTo(widget->minimumSize()).width();
                ++shown;
            }
        }
        for (QWidget *widget : m_trailing) {
            if (!widget->isHidden()) {
                needed += widget->sizeHint().expandedTo(widget->minimumSize()).width();
                ++shown;
            }
        }
        // There is one gap fewer than there are shown widgets, and none when nothing is shown. The
        // first line inherits the spacing of 6 from the column: widths of 120, 40, 40 and 100 make
        // 300, plus 3 gaps of 6 make 318, so a row 318 wide keeps one line and one of 317 uses
        // two.
        needed += std::max(0, shown - 1) * m_first->spacing();
        const bool oneLine = needed <= width();
        QHBoxLayout *into = oneLine ? m_first : m_secondLine;
        // All trailing widgets move together, hidden ones too, so a button shown later is already
        // on the right line. Going through them in the order they were added keeps that order on
        // either line.
        for (QWidget *widget : m_trailing) {
            // Leaving a widget that is already in place alone is what lets this settle. Moving it
            // again would invalidate the layout, which posts another LayoutRequest, which calls
            // place() again without end.
            if (into->indexOf(widget) >= 0)
                continue;
            (oneLine ? m_secondLine : m_first)->removeWidget(widget);
            into->addWidget(widget);
        }
    }

    bool isTrailing(QWidget *widget) const
    {
        return std::find(m_trailing.begin(), m_trailing.end(), widget) != m_trailing.end();
    }

    QHBoxLayout *m_first;
    QHBoxLayout *m_secondLine;
    // Plain pointers for measuring and moving; the widgets belong to the widget tree.
    std::vector<QWidget *> m_trailing;
};

} // namespace

// Builds the widgets once and leaves most of them without content; the redraw methods below fill,
// show and hide them. The page's own column goes into m_panels beside the sidebar, and m_panels is
// what is returned.
QWidget *PhoneControls::conversationPage()
{
    m_paneSidebar = sidebar();
    auto *dialog = new QWidget;
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(8, 4, 8, 8);
    column->setSpacing(6);
    column->addWidget(conversationHeader());
    m_progress = resource_widgets::busyBar();
    column->addWidget(m_progress);
    m_wakeLine = smallLine();
    column->addWidget(m_wakeLine);
    m_fragmentLine = smallLine(QStringLiteral("phone-fragment"));
    column->addWidget(m_fragmentLine);
    // The only item of the column with a stretch, so the messages take the height that the other
    // lines leave.
    column->addWidget(messageArea(), 1);
    m_note = smallLine();
    column->addWidget(m_note);
    m_statusLine = new QPushButton;
    m_statusLine->setObjectName(QStringLiteral("phone-status"));
    m_statusLine->setFlat(true);
    m_statusLine->setProperty("skin", QStringLiteral("warning"));
    // The ignored width keeps a long status from widening the page. redrawMessages() cuts the text
    // to fit.
    m_statusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(m_statusLine, &QPushButton::clicked, this, &PhoneControls::openDetails);
    column->addWidget(m_statusLine);
    column->addWidget(composerPanel());

    m_panels = new WorkspacePanels(m_workspace, m_paneSidebar, dialog, nullptr, false);
    m_panels->setObjectName(QStringLiteral("phone-panels"));

    // The drawer is a child of the whole control and joins none of the page's layouts, so it can
    // lie over the page. It needs its own filled background, or the page would show through.
    m_drawer = new QWidget(this);
    m_drawer->setObjectName(QStringLiteral("phone-drawer"));
    m_drawer->setAutoFillBackground(true);
    auto *drawerColumn = new QVBoxLayout(m_drawer);
    drawerColumn->setContentsMargins(8, 8, 8, 8);
    QToolButton *close = resource_widgets::iconButton(Glyph::Close, QStringLiteral("Закрыть список"), "close-drawer");
    connect(close, &QToolButton::clicked, this, &PhoneControls::closeDrawer);
    drawerColumn->addWidget(close, 0, Qt::AlignRight);
    // A second sidebar is made because one widget cannot stand both in the panels and in the
    // drawer.
    m_drawerSidebar = sidebar();
    drawerColumn->addWidget(m_drawerSidebar, 1);
    // Without this the drawer would appear together with its parent when that is first shown.
    m_drawer->hide();
    return m_panels;
}

QWidget *PhoneControls::conversationHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("conversation-summary"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("phone-compact-header"));
    auto *rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);

    m_headerTop = new QWidget;
    // The order in this row is glyph, host slot, badge, settings. redrawHeader() puts the badge
    // back at index 2, so a widget added before it here means changing that index as well.
    m_headerTopRow = new QHBoxLayout(m_headerTop);
    m_headerTopRow->setContentsMargins(0, 0, 0, 0);
    m_headerTopRow->addWidget(new GlyphLabel(Glyph::Desktop, 20));
    m_hostSlot = new KeyedSlot;
    m_headerTopRow->addWidget(m_hostSlot, 1);
    m_badge = readinessBadge();
    m_headerTopRow->addWidget(m_badge);
    QToolButton *settings = resource_widgets::iconButton(Glyph::Settings, QStringLiteral("Настройки разговора"),
                                                         "phone-details");
    connect(settings, &QToolButton::clicked, this, &PhoneControls::openDetails);
    m_headerTopRow->addWidget(settings);
    rows->addWidget(m_headerTop);

    m_headerTitleRow = new QHBoxLayout;
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("phone-chat-title"));
    // Plain text, so that a chat title containing angle brackets is shown as typed and not read as
    // markup.
    m_title->setTextFormat(Qt::PlainText);
    // The title takes the width that is left and does not ask for more, so a long one cannot push
    // the buttons beside it off the page.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    // The title has to stay first in this row: redrawHeader() inserts the badge at index 1,
    // directly after it.
    m_headerTitleRow->addWidget(m_title, 1);
    m_headerTitleRow->addWidget(new UsageEntryButton(*m_usage));
    m_paneActions = new WorkspacePanelActions(m_workspace, false, false, [this] { openDrawer(); }, {});
    m_headerTitleRow->addWidget(m_paneActions);
    rows->addLayout(m_headerTitleRow);
    column->addWidget(inner);
    m_workToggle = new KeyedSlot;
    column->addWidget(m_workToggle);
    return header;
}

// The empty text, the list and the button to the latest messages share one grid cell and so
// overlap. The button is added last, which puts it above the list. The list slot is filled by
// redrawMessages().
QWidget *PhoneControls::messageArea()
{
    auto *area = new QWidget;
    auto *grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    m_empty = resource_widgets::plainLine(QString());
    m_empty->setObjectName(QStringLiteral("phone-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    grid->addWidget(m_empty, 0, 0);
    m_listSlot = new KeyedSlot;
    grid->addWidget(m_listSlot, 0, 0);
    m_latest = resource_widgets::iconButton(Glyph::ExpandMore, QStringLiteral("К последним сообщениям"), "phone-latest");
    m_latest->setProperty("variant", QStringLiteral("tonal"));
    connect(m_latest, &QToolButton::clicked, this, [this] {
        // Away from the newest messages, the newest ones are requested first. toLatest() does not
        // wait for them and slides to the end of what the list holds at that moment.
        if (!m_model->scrollback().following()) {
            QCoro::Task<> fetching = m_model->scrollback().latest();
        }
        toLatest();
    });
    grid->addWidget(m_latest, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    return area;
}

// Runs as the factory of m_listSlot. Each run replaces m_earlierEdge, m_earlier and m_newer with
// the widgets of the new list, so these members belong to the current list and must not be used
// before the first one is made.
ConversationMessageList *PhoneControls::messageList()
{
    auto *list = new ConversationMessageList;
    ConversationScrollback &scrollback = m_model->scrollback();
    // The button shows what the scrollback asks; its edge shows it only while the list pages.
    m_earlierEdge = new QWidget;
    auto *edge = new QVBoxLayout(m_earlierEdge);
    edge->setContentsMargins(0, 0, 0, 0);
    m_earlier = new EarlierHistoryButton(scrollback);
    edge->addWidget(m_earlier);
    m_newer = styledButton(QStringLiteral("Более новые сообщения"), "text");
    m_newer->setObjectName(QStringLiteral("history-newer"));
    connect(m_newer, &QPushButton::clicked, this, [this] { m_model->scrollback().newer(); });
    list->setEdges(m_earlierEdge, m_newer);
    QScrollBar *bar = list->verticalScrollBar();
    // The model gets the distance from the bottom, not the position from the top: with a maximum
    // of 1000, a value of 940 is reported as 60, and the very end as 0.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        m_model->historyScrolled(bar->maximum() - value, bar->maximum());
    });
    return list;
}

void PhoneControls::toLatest()
{
    // Before the page is built there is no slot, and before the first redraw of the messages it
    // holds no list; there is nothing to scroll in either case. The cast relies on this slot being
    // given nothing but message lists.
    auto *list = m_listSlot ? static_cast<ConversationMessageList *>(m_listSlot->control()) : nullptr;
    if (!list)
        return;
    QScrollBar *bar = list->verticalScrollBar();
    // With no start value set, the slide begins at the current position. The scroll bar is its
    // parent, so replacing the list during the 200 ms ends the animation too.
    auto *slide = new QPropertyAnimation(bar, "value", bar);
    slide->setDuration(200);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // The target is fixed here; messages that make the list longer during the slide do not move
    // it.
    slide->setEndValue(bar->maximum());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Unlike toLatest(), this goes through the list itself and runs no animation here. It does nothing
// while there is no list.
void PhoneControls::jumpToNewest()
{
    if (auto *list = m_listSlot ? static_cast<ConversationMessageList *>(m_listSlot->control()) : nullptr)
        list->showNewest();
}

QWidget *PhoneControls::composerPanel()
{
    auto *panel = new QWidget;
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_approvals = styledButton(QStringLiteral("Codex ждёт разрешения"), "text");
    m_approvals->setObjectName(QStringLiteral("phone-approvals"));
    connect(m_approvals, &QPushButton::clicked, this, &PhoneControls::openApprovals);
    column->addWidget(m_approvals, 0, Qt::AlignLeft);

    m_composer = new QPlainTextEdit;
    m_composer->setObjectName(QStringLiteral("phone-composer"));
    m_composer->setAccessibleName(QStringLiteral("Что поручить Codex?"));
    // Tab moves on to the next control and puts no tab character into the text.
    m_composer->setTabChangesFocus(true);
    // Typing goes to the model first, so that the values read next for the buttons already reflect
    // the new text. redrawControls() reaches the buttons made by controlRow(), so no text may be
    // put into the composer before that call below.
    connect(m_composer, &QPlainTextEdit::textChanged, this, [this] {
        m_model->setComposerText(m_composer->toPlainText());
        redrawControls(values());
    });
    // The opposite direction, for text that the model replaces. Equal text is left alone, because
    // setPlainText() would reset the cursor and the undo history and send the text back through
    // textChanged.
    connect(m_model.get(), &PhoneControlsModel::composerReplaced, this, [this] {
        if (m_composer->toPlainText() != m_model->composerText())
            m_composer->setPlainText(m_model->composerText());
    });
    column->addWidget(m_composer);
    m_accessLine = smallLine(QStringLiteral("phone-access-line"));
    column->addWidget(m_accessLine);
    m_attachBar = resource_widgets::busyBar();
    column->addWidget(m_attachBar);
    m_attachLine = smallLine();
    column->addWidget(m_attachLine);
    m_chips = new QWidget;
    m_chips->setObjectName(QStringLiteral("phone-attachments"));
    // The layout is installed on m_chips by its constructor. redrawChips() later empties and
    // refills this same layout.
    new QHBoxLayout(m_chips);
    m_chips->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_chips);
    column->addWidget(controlRow());
    return panel;
}

QWidget *PhoneControls::controlRow()
{
    auto *controls = new ControlRow;
    m_attach = styledButton(QStringLiteral("Прикрепить файл"), "text");
    m_attach->setObjectName(QStringLiteral("phone-attach"));
    m_attach->setIcon(glyphIcon(Glyph::Attachment, m_attach));
    connect(m_attach, &QPushButton::clicked, this, [this] { m_model->attachFile(); });
    controls->add(m_attach);
    m_fullAccess = resource_widgets::iconButton(Glyph::LockClosed, QString(), "phone-full-access");
    m_fullAccess->setProperty("variant", QStringLiteral("icon"));
    m_fullAccess->setCheckable(true);
    // A checkable button flips itself on a click, but the new state is taken from the model and
    // not from the button. redrawControls() then sets the check mark from the model again.
    connect(m_fullAccess, &QToolButton::clicked, this, [this] { m_model->setFullAccess(!m_model->fullAccess()); });
    controls->add(m_fullAccess);
    // Starts with an empty scope and view and inactive. redrawComposer() supplies the real ones
    // through setParameters().
    m_speech = std::make_unique<RemoteSpeechControls>(m_model->speech(), m_link.profileDirectory(), QString(),
                                                      Json::object(), false);
    m_speechButton = new SpeechMenu(m_speech.get());
    m_speechButton->setObjectName(QStringLiteral("phone-speech"));
    controls->add(m_speechButton);
    m_voiceSlot = new KeyedSlot;
    // The voice slot takes the spare width of the row, which pushes send and stop to the right
    // end.
    controls->add(m_voiceSlot, 1);
    m_send = styledButton(QString(), "filled");
    m_send->setObjectName(QStringLiteral("phone-send"));
    m_send->setIcon(glyphIcon(Glyph::Send, m_send));
    connect(m_send, &QPushButton::clicked, this, [this] { m_model->send(); });
    // Send and stop are the trailing buttons. redrawControls() shows one of them at a time, so
    // only that one counts in the measure of the row.
    controls->addTrailing(m_send);
    m_stopButton = new QPushButton;
    m_stopButton->setObjectName(PhoneTaskStopModel::key);
    m_stopButton->setMinimumSize(108, 48);
    m_stopButton->setProperty("skin", QStringLiteral("error"));
    m_stopButton->setIcon(glyphIcon(Glyph::StopCircle, m_stopButton));
    connect(m_stopButton, &QPushButton::clicked, this, [this] { m_stop->press(); });
    controls->addTrailing(m_stopButton);
    return controls;
}

void PhoneControls::redrawHeader(const PhoneScreenValues &values)
{
    // Focus mode and a compact screen both leave out the first row, and with it the host and the
    // settings button.
    const bool slim = m_workspace.focusMode() || values.compact;
    m_headerTop->setVisible(!slim);
    // The badge stands in the first row, or in the title row when that is the only one.
    QHBoxLayout *badgeRow = slim ? m_headerTitleRow : m_headerTopRow;
    if (badgeRow->indexOf(m_badge) < 0) {
        (slim ? m_headerTopRow : m_headerTitleRow)->removeWidget(m_badge);
        // Index 2 is the place after the glyph and the host slot, index 1 the place right after
        // the title. The check above keeps redraws that do not change the mode from touching the
        // layouts.
        badgeRow->insertWidget(slim ? 1 : 2, m_badge);
    }
    const QString title = remoteChatTitle(m_model->view(), values.selectionMatches);
    if (m_title->text() != title)
        m_title->setText(title);
    m_title->setToolTip(QStringLiteral("Папка: ") + phoneEntryName(values.chosenFolder, QStringLiteral("не выбрана")));

    bool hasWork = false;
    for (const Json *message : values.messages)
        hasWork = hasWork || isPublicWorkMessage(*message);
    const ConversationKey key = workKey();
    // The toggle is built with both the conversation and hasWork, so both are in the key: the
    // first work message turns the ending from 0 to 1 and asks for a new toggle.
    m_workToggle->hold(key.join(QLatin1Char('\n')) + (hasWork ? QStringLiteral("\n1") : QStringLiteral("\n0")),
                       [this, key, hasWork] { return new ConversationWorkToggle(m_workspace, key, hasWork); });

    const PhoneControlsModel &model = *m_model;
    m_progress->setVisible(model.switching() || model.wakeProgress());
    m_wakeLine->setText(model.wakeProgress().value_or(QString()));
    m_wakeLine->setVisible(model.wakeProgress().has_value());
    const ConversationScrollback &scrollback = model.scrollback();
    // The line appears only while an older part of the history is shown. With first sequence 41,
    // last 80 and a known total of 200 it reads 41–80 of 200; a missing sequence is written as 0.
    m_fragmentLine->setVisible(values.olderFragment);
    if (values.olderFragment) {
        m_fragmentLine->setText(QStringLiteral("Фрагмент истории: %1–%2 из %3. Кнопка со стрелкой вернёт к последним "
                                               "сообщениям.")
                                    .arg(scrollback.firstSequence().value_or(0))
                                    .arg(scrollback.lastSequence().value_or(0))
                                    .arg(scrollback.knownTotal()));
    }
}

// The list has to be held first, since its factory also makes the edge buttons that are set
// further down.
void PhoneControls::redrawMessages(const PhoneScreenValues &values)
{
    const PhoneControlsModel &model = *m_model;
    const ConversationScrollback &scrollback = model.scrollback();
    // Host, project, conversation and thread together name the list, so a change of any of them
    // asks for a new one. Passing all four to one arg() call fills them in a single pass, so a
    // percent sign inside an id is not taken for a placeholder.
    const QString listKey = QStringLiteral("history-%1-%2-%3-%4")
                                .arg(model.host().value_or(QString()), model.project().value_or(QString()),
                                     model.conversation().value_or(QString()),
                                     jsonMemberTextForm(model.view(), "thread_id").value_or(QString()));
    // The factory refers to the local listKey, so it may run only during this call and must not be
    // kept for later.
    m_listSlot->hold(listKey, [this, &listKey] {
        ConversationMessageList *list = messageList();
        list->setObjectName(listKey);
        return list;
    });
    auto *list = static_cast<ConversationMessageList *>(m_listSlot->control());
    // While the scrollback is loading, an empty list does not count as an empty conversation, so
    // the invitation text does not flash up before the messages arrive.
    const bool nothing = values.messages.empty() && !scrollback.loading();
    m_empty->setVisible(nothing);
    if (nothing) {
        m_empty->setText(values.chosenFolder
                             ? QStringLiteral("Разговор: ") + phoneEntryName(values.chosenFolder, QString()) +
                                   QStringLiteral("\nПоручение будет выполнено на ") +
                                   phoneEntryName(values.chosenComputer, QStringLiteral("выбранном ПК"))
                             : QStringLiteral("Выберите компьютер и рабочую папку"));
    }
    m_earlierEdge->setVisible(values.paging);
    // An observe of the scrollback notifies nothing: the button reads it again here.
    m_earlier->refresh();
    m_newer->setVisible(values.olderFragment);
    // Disabled during a load, so that a second click cannot ask for another page meanwhile.
    m_newer->setEnabled(!scrollback.loading());
    m_latest->setVisible(!nothing);

    // The work state is looked up by the plain work key, the same one the header's toggle uses.
    // The thread id is appended only afterwards, for the cards, so that equal message ids in two
    // threads get different keys; appending it earlier would change the lookup.
    ConversationKey conversation = workKey();
    const WorkState work = m_workspace.workFor(conversation);
    conversation.append(jsonMemberTextForm(model.view(), "thread_id").value_or(QString()));
    list->sync(int(values.messages.size()),
               [&](int index) {
                   const Json &message = *values.messages[std::size_t(index)];
                   ConversationMessageCardModel::Input input = messageCardInput(conversation, message, index, work);
                   QString key = messageKey(conversation, message, index, work);
                   // The card's storage key and the list entry's key are the same text. The copy
                   // has to be made before the key is moved into the entry.
                   input.storageKey = key;
                   return ConversationMessageList::Entry{std::move(key), std::move(input)};
               },
               true);
    list->setVisible(!nothing);

    m_note->setText(model.otherDeviceNote().value_or(QString()));
    m_note->setVisible(model.otherDeviceNote().has_value());
    // One line, cut to the width; the whole text is in the tooltip and the details.
    const QString status = model.status().value_or(model.connectionError().value_or(QString()));
    m_statusLine->setVisible(!status.isEmpty());
    m_statusLine->setToolTip(status);
    // The width comes from the parent, less 24, and is never below 80: a parent of 360 leaves 336
    // for the text, while one of 90 would leave 66 and gets 80.
    m_statusLine->setText(m_statusLine->fontMetrics().elidedText(status, Qt::ElideRight, std::max(80, m_statusLine->parentWidget()->width() - 24)));
}

void PhoneControls::redrawComposer(const PhoneScreenValues &values)
{
    const PhoneControlsModel &model = *m_model;
    const Json &view = model.view();
    // Both a stoppable job and at least one entry in requests are needed; a view without requests
    // counts as having none.
    m_approvals->setVisible(values.stoppableJob &&
                            !jsonMemberAs<JsonArray>(view, "requests").value_or(JsonArray()).empty());
    const int lines = values.compact ? 2 : 3;
    const int lineHeight = m_composer->fontMetrics().lineSpacing();
    // The height may vary between one line and three, or two on a compact screen. With a line
    // spacing of 20 that is 38 to 78, or 38 to 58 when compact.
    m_composer->setMinimumHeight(lineHeight + 18);
    m_composer->setMaximumHeight(lineHeight * lines + 18);
    const QString hint = QStringLiteral("Что поручить Codex? Для ") +
                         phoneEntryName(values.chosenComputer, QStringLiteral("выбранного ПК")) + QStringLiteral(" / ") +
                         phoneEntryName(values.chosenFolder, QStringLiteral("папки"));
    if (m_composer->placeholderText() != hint)
        m_composer->setPlaceholderText(hint);
    // Both flags have to be set for full access to be offered. If either is missing, the line says
    // so even when the model still has full access switched on.
    const bool accessOffered = jsonMemberTrue(view, "full_access") && jsonMemberTrue(view, "relay_full_access");
    m_accessLine->setText(!accessOffered      ? QStringLiteral("Полный доступ недоступен на этом хосте")
                          : model.fullAccess() ? QStringLiteral("Полный доступ включён")
                                               : QStringLiteral("С подтверждением действий"));
    m_attachBar->setVisible(model.attaching());
    m_attachLine->setVisible(model.attaching());
    m_attachLine->setText(model.attachProgress().value_or(QStringLiteral("Загрузка файла")));
    redrawChips();

    const QString scopeKey = m_link.deviceId().value_or(QString()) + QLatin1Char('/') + model.host().value_or(QString()) +
                             QLatin1Char('/') + model.project().value_or(QString()) + QLatin1Char('/') +
                             jsonMemberTextForm(view, "thread_id").value_or(QString());
    const bool speechActive = model.foreground() && !model.connectionError() && m_link.trusted() &&
                              jsonMemberTrue(view, "online") && values.selectionMatches;
    // The state combines the scope, whether speech is active, and the busy flag and newest message
    // of the view. It is kept as a property of the button, so setParameters() runs only when one
    // of these differs from the last redraw.
    const QString speech = scopeKey + QLatin1Char('|') + QString::number(speechActive) + QLatin1Char('|') + speechState(view);
    if (m_speechButton->property("state").toString() != speech) {
        // Stored before the call, so that a redraw set off by setParameters() would find the state
        // already up to date.
        m_speechButton->setProperty("state", speech);
        m_speech->setParameters(scopeKey, view, speechActive);
    }

    const bool idle = !model.sending() && !model.switching() && !model.attaching();
    // Only host and project are in the key, so a change of thread keeps the same button.
    m_voiceSlot->hold(QStringLiteral("voice-") + model.host().value_or(QString()) + QLatin1Char('-') +
                          model.project().value_or(QString()),
                      [this] {
                          auto *field = new PlainTextDictationField(m_composer);
                          auto *button = new VoiceInputButton(
                              *field, m_model->voiceService(),
                              {.enabled = true, .supported = true, .compact = true, .unsupportedText = unsupportedDictation},
                              m_link.clock());
                          // The field adapter lives as long as the button that writes through it.
                          connect(button, &QObject::destroyed, [field] { delete field; });
                          return button;
                      });
    m_voiceSlot->control()->setObjectName(m_voiceSlot->key());
    // Whether recording is allowed is set on the existing button at every redraw. Keeping it out
    // of the key means that starting to send or attach does not ask for a new button.
    static_cast<VoiceInputButton *>(m_voiceSlot->control())->setRecordingEnabled(model.foreground() && idle);
}

void PhoneControls::redrawChips()
{
    const PhoneControlsModel &model = *m_model;
    const bool removable = !model.sending() && !model.attaching();
    // The chips depend on the attachments and on whether they can be removed, so both go into the
    // state. Even with no attachments the text ends in 0 or 1 and differs from an empty
    // m_chipsState, so the first run always goes through.
    const QString state = QString::fromStdString(plainJson(model.attachments())) + QString::number(removable);
    if (state == m_chipsState)
        return;
    m_chipsState = state;
    clearLayout(m_chips->layout());
    for (const Json &record : model.attachments()) {
        const QString id = jsonMemberText(record, "id");
        auto *chip = styledButton(jsonMemberText(record, "name"), "chip");
        chip->setIcon(glyphIcon(Glyph::File, chip));
        chip->setToolTip(QStringLiteral("Убрать файл"));
        chip->setEnabled(removable);
        // The id is captured by value, because the record it came from belongs to the model's
        // list, which the removal changes.
        connect(chip, &QPushButton::clicked, this, [this, id] { m_model->removeAttachment(id); });
        m_chips->layout()->addWidget(chip);
    }
    // The stretch behind the last chip keeps the chips together at the left. It is added again
    // here because the layout was cleared above.
    static_cast<QHBoxLayout *>(m_chips->layout())->addStretch(1);
    m_chips->setVisible(!model.attachments().empty());
}

// Besides the full redraw steps, each edit of the composer calls this directly, so it has to get
// by with the values passed in and the current model.
void PhoneControls::redrawControls(const PhoneScreenValues &values)
{
    const PhoneControlsModel &model = *m_model;
    const Json &view = model.view();
    const bool idle = !model.sending() && !model.switching() && !model.attaching();
    const bool reachable = !model.connectionError();
    const bool accessOffered = jsonMemberTrue(view, "full_access") && jsonMemberTrue(view, "relay_full_access");
    // A file can be attached only with a connection, a chosen project, a computer that is online
    // and both transfer flags, and not while something is being sent, switched or attached.
    m_attach->setEnabled(reachable && idle && model.project() && jsonMemberTrue(view, "online") &&
                         jsonMemberTrue(view, "file_transfer") && jsonMemberTrue(view, "chat_attachments"));
    m_fullAccess->setChecked(model.fullAccess() && accessOffered);
    m_fullAccess->setIcon(glyphIcon(model.fullAccess() ? Glyph::LockOpen : Glyph::LockClosed, m_fullAccess));
    m_fullAccess->setProperty("skin", model.fullAccess() ? QStringLiteral("success") : QString());
    m_fullAccess->setToolTip(model.fullAccess() ? QStringLiteral("Полный доступ включён — выключить")
                                                : QStringLiteral("Полный доступ выключен — включить"));
    // An upload in progress does not block this switch, unlike the attach button; sending,
    // switching and a busy view do.
    m_fullAccess->setEnabled(!model.sending() && !model.switching() && !jsonMemberTrue(view, "busy") && accessOffered);

    // Exactly one of the two buttons is visible. A busy view shows stop even when no stoppable job
    // is known, and the stop model then gets no job id. Showing, hiding or relabelling them makes
    // the control row measure itself again.
    const bool showSend = !values.stoppableJob && !jsonMemberTrue(view, "busy");
    m_send->setVisible(showSend);
    m_stopButton->setVisible(!showSend);
    m_send->setEnabled(values.canSend);
    // Sending is checked first: it reads as starting the computer while there is wake progress,
    // and as sending otherwise. Only when nothing is being sent does wakeFirst choose between the
    // two idle labels.
    m_send->setText(model.sending() ? (model.wakeProgress() ? QStringLiteral("Запускаем ПК…") : QStringLiteral("Отправляем…"))
                    : values.wakeFirst ? QStringLiteral("Выполнить задание")
                                       : QStringLiteral("Отправить"));
    // The inputs have to be set before the label, tooltip and enabled state are read from the stop
    // model below, or the button would show those of the previous job.
    m_stop->setInputs(values.stoppableJob ? jsonMemberAs<QString>(*values.stoppableJob, "id") : std::nullopt,
                      reachable && m_link.trusted() && jsonMemberTrue(view, "online") && values.selectionMatches);
    m_stopButton->setText(m_stop->label());
    m_stopButton->setToolTip(m_stop->toolTip());
    m_stopButton->setEnabled(m_stop->pressable());
}

} // namespace brevanta
