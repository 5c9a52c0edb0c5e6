/*
 * Shows the AI usage report with its period, filters and pages. UsagePageModel holds the data and
 * the choices: controls only call the model, and its changed signal makes rebuild throw the whole
 * body away and build a new one. What must outlast a rebuild is therefore kept elsewhere, the fold
 * states in the page's own fields and the scroll position in a local that a timer puts back. The
 * date and time dialogs run their own event loops, in which the page may be deleted, so callers
 * test a QPointer after them.
 */
#include "app/studio/usage_page/usage_page.h"

#include "app/design/kit/card_rows_layout.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/usage_page/usage_page_format.h"
#include "app/studio/usage_page/usage_page_model.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr int tileWidth = 180;

// Texts of the relay's reply are never read as markup.
using resource_widgets::plainLine;

// Comes without a parent; the layout it is added to gives it one, and with it an owner.
QFrame *card()
{
    auto *frame = new QFrame;
    frame->setProperty("variant", QStringLiteral("card"));
    return frame;
}

// The roles, not the labels, tie the buttons to the dialog: AcceptRole raises accepted and
// RejectRole raises rejected. The box gets its parent when the caller adds it to the dialog's
// layout.
QDialogButtonBox *choiceButtons(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Выбрать"), QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Blocks in a modal dialog until the user decides. Cancel, Escape and closing the window all end
// as rejected and give nothing, so a caller can tell them from choosing the present date again.
std::optional<QDate> pickDate(QWidget *parent, const QDate &present, const QString &help)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(help);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(plainLine(help, "muted"));
    auto *calendar = new QCalendarWidget;
    // The range goes in before the date, so that the selection is made within it.
    calendar->setDateRange(QDate(1970, 1, 1), QDate(9999, 12, 31));
    calendar->setSelectedDate(present);
    layout->addWidget(calendar);
    layout->addWidget(choiceButtons(&dialog));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return calendar->selectedDate();
}

// Works in hours and minutes only, so the seconds of the present time are lost even when nothing
// is edited: 14:35:50 comes back as 14:35:00. The limits of the two boxes, 23 and 59, keep the
// result a valid time.
std::optional<QTime> pickTime(QWidget *parent, const QTime &present)
{
    QDialog dialog(parent);
    const QString help = QStringLiteral("Время на этом устройстве");
    dialog.setWindowTitle(help);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(plainLine(help, "muted"));
    auto *fields = new QHBoxLayout;
    // Adds one labelled number box to the row and returns it, so that its value can be read after
    // the dialog closes. The box belongs to the dialog, which is still alive at that point.
    const auto field = [fields](const QString &label, int maximum, int value) {
        auto *column = new QVBoxLayout;
        column->addWidget(plainLine(label, "muted"));
        auto *box = new QSpinBox;
        box->setRange(0, maximum);
        box->setValue(value);
        column->addWidget(box);
        fields->addLayout(column);
        return box;
    };
    QSpinBox *hours = field(QStringLiteral("Часы"), 23, present.hour());
    QSpinBox *minutes = field(QStringLiteral("Минуты"), 59, present.minute());
    layout->addLayout(fields);
    layout->addWidget(choiceButtons(&dialog));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return QTime(hours->value(), minutes->value());
}

// A table that shows all its rows and scrolls only sideways, inside the page's own scrolling.
void fitRows(QTableWidget *table)
{
    // Call this after the table is filled: the height is worked out once from the present rows and
    // then fixed, so rows added later would not be counted.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow setWordWrap, which affects the row heights, and come before the sum below, which
    // reads them.
    table->resizeRowsToContents();
    // Room for the sideways scroll bar is counted even when it is not shown, so that it does not
    // cover the last row when it appears. With a header of 24, a frame of 1, a bar of 14 and three
    // rows of 22, the height is 24 + 2 + 14 + 66 = 106.
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth()
        + table->horizontalScrollBar()->sizeHint().height();
    for (int row = 0; row < table->rowCount(); ++row)
        height += table->rowHeight(row);
    table->setFixedHeight(height);
}

// The headings set the number of columns. A row with fewer cells gets empty ones, since value()
// returns an empty string past the end, and cells beyond the last heading are left out. The table
// owns its items.
QTableWidget *textTable(const QStringList &headings, const std::vector<QStringList> &rows)
{
    auto *table = new QTableWidget(int(rows.size()), int(headings.size()));
    table->setHorizontalHeaderLabels(headings);
    for (int row = 0; row < int(rows.size()); ++row) {
        for (int column = 0; column < int(headings.size()); ++column)
            table->setItem(row, column, new QTableWidgetItem(rows[row].value(column)));
    }
    fitRows(table);
    return table;
}

} // namespace

// Asks for the date and then the time, each starting from the present value; cancelling either one
// drops the whole choice. The parent is tested after each dialog, before it is used for the next
// one or the caller goes on. The result is in this device's local time.
std::optional<QDateTime> pickUsageDateTime(QWidget *parent, const QDateTime &present, const QString &help)
{
    const QPointer<QWidget> alive(parent);
    const std::optional<QDate> date = pickDate(parent, present.date(), help);
    if (!date || !alive)
        return std::nullopt;
    const std::optional<QTime> time = pickTime(parent, present.time());
    if (!time || !alive)
        return std::nullopt;
    return QDateTime(*date, *time, Qt::LocalTime);
}

UsagePage::UsagePage(UsageAccounting &usage, QWidget *parent)
    : QWidget(parent)
    , m_model(new UsagePageModel(usage, this))
    , m_scroll(new QScrollArea)
{
    setObjectName(QStringLiteral("usage-page"));
    // The body follows the width of the view, and the page itself has no sideways scrolling; a
    // table that is too wide scrolls inside its own frame.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    connect(m_model, &UsagePageModel::changed, this, &UsagePage::rebuild);
    rebuild();
}

void UsagePage::rebuild()
{
    // Read before the old body is taken out, because the bar's range changes with the body.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // The old body may hold the control whose signal runs this: it goes after the signal.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(m_model->canView() ? shownBody() : deniedBody());
    // The new body has no final height until the event loop has laid it out, and a value set now
    // could be cut to a range that is too short. The zero timer sets it afterwards; if the new
    // body is shorter, the bar stops at its end.
    const QPointer<QScrollArea> scroll(m_scroll);
    QTimer::singleShot(0, m_scroll, [scroll, scrolled] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scrolled);
    });
}

// Takes the place of the whole body while the model reports no right to view, so controls and
// figures from before leave the page as well. The stretches above and below centre the text
// vertically.
QWidget *UsagePage::deniedBody() const
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("usage-denied"));
    auto *layout = new QVBoxLayout(body);
    QLabel *text = plainLine(UsagePageModel::deniedText);
    text->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(text);
    layout->addStretch();
    return body;
}

// The loading bar, the error and the report are tested one by one, not as alternatives, so a
// report the model still holds stays in view below an error or during a new request.
QWidget *UsagePage::shownBody()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("usage-body"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(plainLine(UsagePageModel::introText));
    layout->addWidget(periodControls());
    layout->addWidget(filterControls());
    if (m_model->loading()) {
        auto *bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setMaximumHeight(6);
        layout->addWidget(bar);
    }
    if (m_model->errorText()) {
        QLabel *error = plainLine(*m_model->errorText(), "error");
        error->setObjectName(QStringLiteral("usage-error"));
        layout->addWidget(error);
    }
    if (m_model->report())
        layout->addWidget(reportView());
    layout->addStretch();
    return body;
}

// The buttons are disabled while a request runs, so the period cannot be changed from here under
// it. A rebuild after loading makes them anew in the enabled state.
QWidget *UsagePage::periodControls()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const bool idle = !m_model->loading();
    // Captures by reference, which is sound only because it is called within this function; the
    // click handlers passed to it outlive the call and capture by value.
    const auto addButton = [&](const QString &text, const char *variant, auto onPressed) {
        QPushButton *button = styledButton(text, variant);
        button->setEnabled(idle);
        connect(button, &QPushButton::clicked, this, onPressed);
        layout->addWidget(button);
        return button;
    };
    addButton(m_model->startText(), "outlined", [this] { pickPeriodEnd(true); })->setObjectName(QStringLiteral("usage-start"));
    addButton(m_model->endText(), "outlined", [this] { pickPeriodEnd(false); })->setObjectName(QStringLiteral("usage-end"));
    for (const auto &[text, days] : UsagePageModel::presets()) {
        // The handler needs the day count long after the loop has ended, so it takes a copy.
        const int span = days;
        addButton(text, "chip", [this, span] { m_model->choosePreset(span); });
    }
    layout->addStretch();
    return row;
}

QWidget *UsagePage::filterControls()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const bool idle = !m_model->loading();
    // Puts the label above its combo box in a column of its own and returns the empty box for the
    // caller to fill.
    const auto addCombo = [&](const QString &label, const char *name) {
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(plainLine(label, "muted"));
        auto *combo = new QComboBox;
        combo->setObjectName(QString::fromLatin1(name));
        combo->setEnabled(idle);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        column->addWidget(combo);
        layout->addLayout(column);
        return combo;
    };

    QComboBox *operation = addCombo(UsagePageModel::operationLabel, "usage-operation-filter");
    // The entry just added is selected when it matches the model's filter: after the third one
    // count() is 3 and the index 2. If none matches, the box stays on its first entry, which Qt
    // selects by itself.
    for (const auto &[text, value] : UsagePageModel::operationChoices()) {
        operation->addItem(text, value);
        if (value == m_model->operationFilter())
            operation->setCurrentIndex(operation->count() - 1);
    }
    // The activated signal comes from the user's choice and not from setCurrentIndex, so filling
    // the box does not write back to the model. The item's data carries the filter value, apart
    // from the text shown.
    connect(operation, &QComboBox::activated, this,
            [this, operation](int index) { m_model->setOperationFilter(operation->itemData(index).toString()); });

    QComboBox *users = addCombo(UsagePageModel::userLabel, "usage-user-filter");
    const std::vector<UsagePageModel::UserChoice> userChoices = m_model->userChoices();
    for (const UsagePageModel::UserChoice &choice : userChoices) {
        users->addItem(choice.text);
        if (choice.userId == m_model->userFilter())
            users->setCurrentIndex(users->count() - 1);
    }
    // The handler keeps its own copy of the choices, so an index always refers to the list the box
    // was filled from, even if the model's list has changed since. The bounds test also turns away
    // -1, Qt's index for no entry.
    connect(users, &QComboBox::activated, this, [this, userChoices](int index) {
        if (index >= 0 && index < int(userChoices.size()))
            m_model->chooseUser(userChoices[index].userId);
    });

    QComboBox *accounts = addCombo(UsagePageModel::aiLabel, "usage-ai-filter");
    // Works like the user list: the box holds only texts, and the account is looked up by position
    // in the captured copy.
    const std::vector<UsagePageModel::AiChoice> aiChoices = m_model->aiChoices();
    for (const UsagePageModel::AiChoice &choice : aiChoices) {
        accounts->addItem(choice.text);
        if (choice.accountId == m_model->aiAccountFilter())
            accounts->setCurrentIndex(accounts->count() - 1);
    }
    connect(accounts, &QComboBox::activated, this, [this, aiChoices](int index) {
        if (index >= 0 && index < int(aiChoices.size()))
            m_model->chooseAiAccount(aiChoices[index].accountId);
    });

    QPushButton *apply = styledButton(UsagePageModel::applyLabel, "filled");
    apply->setObjectName(QStringLiteral("usage-apply"));
    apply->setEnabled(idle);
    // Passes nothing along, because the boxes and period buttons have already written their
    // choices to the model.
    connect(apply, &QPushButton::clicked, this, [this] { m_model->fetch(); });
    // Aligned to the bottom, so that the button stands level with the boxes and not with the
    // labels above them.
    layout->addWidget(apply, 0, Qt::AlignBottom);
    layout->addStretch();
    return row;
}

// Called only when the model has a report. The accounts section is left out when there are no
// accounts, while the sections after it are always added. The pager also stays under an empty
// page, so the user can still go back from it.
QWidget *UsagePage::reportView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("usage-report"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    if (!m_model->accounts().empty())
        layout->addWidget(accountsSection());
    layout->addWidget(codexSection());
    layout->addWidget(summarySection());
    for (const QString &line : m_model->categoryLines())
        layout->addWidget(plainLine(line));
    layout->addWidget(plainLine(m_model->sourcesLine()));
    layout->addWidget(plainLine(UsagePageModel::sourcesNote, "muted"));
    layout->addWidget(plainLine(UsagePageModel::categoryNote, "muted"));
    if (m_model->items().empty())
        layout->addWidget(plainLine(UsagePageModel::noItemsText));
    else
        layout->addWidget(itemsTable());
    layout->addWidget(pager());
    return view;
}

// A card with a header button that folds its body. The click handler keeps the reference to open
// after this function returns, so callers must pass a variable that outlives the widgets, such as
// a field of the page, and not a local. That is also how a section stays open across a rebuild:
// the new header and body start from the same field.
QWidget *UsagePage::collapsible(const QString &key, const QString &title, const std::optional<QString> &subtitle,
                                bool &open, QWidget *body) const
{
    QFrame *section = card();
    section->setObjectName(key);
    auto *layout = new QVBoxLayout(section);
    auto *header = new QToolButton;
    header->setObjectName(key + QStringLiteral("-header"));
    header->setText(title);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    header->setAutoRaise(true);
    header->setEnabled(!m_model->loading());
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setFont(sizedFont(header->font(), 16, true));
    layout->addWidget(header);
    if (subtitle)
        layout->addWidget(plainLine(*subtitle, "muted"));
    body->setVisible(open);
    layout->addWidget(body);
    // Folding changes the two widgets in place and asks for no rebuild. With body as the context,
    // the connection ends when the body is destroyed.
    connect(header, &QToolButton::clicked, body, [&open, header, body] {
        open = !open;
        header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(open);
    });
    return section;
}

// The table is filled and measured even while the section is folded, so opening it only has to
// make it visible. The order of the cells in accountRows must match the three headings here.
QWidget *UsagePage::accountsSection()
{
    std::vector<QStringList> rows;
    for (const auto &row : m_model->accountRows())
        rows.push_back({row[0], row[1], row[2]});
    QWidget *table = textTable({QStringLiteral("Пользователь"), QStringLiteral("Записей за период"),
                                QStringLiteral("Состояние учёта")},
                               rows);
    return collapsible(QStringLiteral("usage-accounts"), m_model->accountsTitle(), std::nullopt, m_accountsOpen, table);
}

QWidget *UsagePage::codexSection()
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::vector<UsagePageModel::CodexEntry> entries = m_model->codexEntries();
    // The loop adds nothing for an empty list, so this line then stands in for the entries; the
    // note about old rows follows in both cases.
    if (entries.empty())
        layout->addWidget(plainLine(UsagePageModel::codexEmptyText));
    for (const UsagePageModel::CodexEntry &entry : entries) {
        layout->addWidget(plainLine(entry.title));
        layout->addWidget(plainLine(entry.subtitle, "muted"));
    }
    layout->addWidget(plainLine(UsagePageModel::codexOldRowsText, "muted"));
    return collapsible(QStringLiteral("usage-codex-accounts"), UsagePageModel::codexTitle, UsagePageModel::codexSubtitle,
                       m_codexOpen, body);
}

QWidget *UsagePage::summarySection() const
{
    QFrame *section = card();
    section->setObjectName(QStringLiteral("usage-summary"));
    auto *layout = new QVBoxLayout(section);
    layout->addWidget(plainLine(m_model->summaryTitle(), "heading"));
    auto *tiles = new QWidget;
    // The number of columns follows the width: 700 / 180 gives 3, and a width of 150 gives 0,
    // which is raised to 1 so that there is a column even on a very narrow page.
    auto *grid = new CardRowsLayout([](int width) { return std::max(1, width / tileWidth); }, 10, tiles);
    for (const UsagePageModel::Tile &tile : m_model->tiles()) {
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(plainLine(tile.label, "muted"));
        QLabel *value = plainLine(tile.value, "heading");
        // Lets the user select and copy the figure with the mouse or the keyboard.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(value);
        // Takes up spare height, so that label and value stay together at the top when the tile is
        // made taller than they need.
        column->addStretch();
        grid->addWidget(box);
    }
    layout->addWidget(tiles);
    // The coverage line is optional and leaves no gap when the model has none; the two lines after
    // it are always shown.
    if (const std::optional<QString> coverage = m_model->aiCoverageLine())
        layout->addWidget(plainLine(*coverage));
    layout->addWidget(plainLine(m_model->apiLine()));
    layout->addWidget(plainLine(m_model->rateLine()));
    layout->addWidget(plainLine(UsagePageModel::summaryNote, "muted"));
    return section;
}

// Headings and cells come from two separate functions and are matched by position alone, so a
// column added or moved in usageTableHeadings needs the same change in usageTableRow. The table
// holds the items the model has at this moment; another page arrives through a rebuild.
QWidget *UsagePage::itemsTable() const
{
    QStringList headings;
    for (const QString &heading : usageTableHeadings())
        headings.push_back(heading);
    std::vector<QStringList> rows;
    for (const Json &item : m_model->items()) {
        const UsageTableRow row = usageTableRow(item);
        rows.emplace_back(row.begin(), row.end());
    }
    QTableWidget *table = textTable(headings, rows);
    table->setObjectName(QStringLiteral("usage-items"));
    return table;
}

// The model decides whether there is a page in either direction; the buttons only ask for it, and
// the number and their enabled state are renewed by the next rebuild.
QWidget *UsagePage::pager()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("usage-pager"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QPushButton *back = styledButton(UsagePageModel::backLabel, "outlined");
    back->setObjectName(QStringLiteral("usage-back"));
    back->setEnabled(m_model->canGoBack());
    connect(back, &QPushButton::clicked, this, [this] { m_model->previousPage(); });
    QPushButton *next = styledButton(UsagePageModel::nextLabel, "outlined");
    next->setObjectName(QStringLiteral("usage-next"));
    next->setEnabled(m_model->canGoForward());
    connect(next, &QPushButton::clicked, this, [this] { m_model->nextPage(); });
    QLabel *page = plainLine(m_model->pageText());
    page->setObjectName(QStringLiteral("usage-page-number"));
    // Keeps the page number on one line between the two buttons.
    page->setWordWrap(false);
    layout->addWidget(back);
    layout->addWidget(page);
    layout->addWidget(next);
    layout->addStretch();
    return row;
}

// Serves both ends of the period: true sets its start, false its end. The end being changed
// supplies the value the dialogs open with, and a cancelled dialog leaves the model untouched.
void UsagePage::pickPeriodEnd(bool start)
{
    const QPointer<UsagePage> alive(this);
    const std::optional<QDateTime> chosen =
        pickUsageDateTime(this, start ? m_model->start() : m_model->end(),
                          start ? QStringLiteral("Начало периода") : QStringLiteral("Конец периода"));
    if (!chosen || !alive)
        return;
    if (start)
        m_model->setStart(*chosen);
    else
        m_model->setEnd(*chosen);
}

} // namespace brevanta
