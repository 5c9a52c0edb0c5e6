/*
 * Shows a device's shared folders as a page of rows and passes button presses to
 * ResourceBrowserModel, which holds the browsing state. The constructor builds the fixed widgets
 * once, connects the model's changed signal to redraw(), draws the first state and only then
 * starts the first load. After that control runs in a circle: a press calls the model, the model
 * emits changed, and redraw() copies its state into the widgets and builds the rows anew. A row
 * knows its entry only by index, so rows and entries must keep the same order.
 */
#include "app/studio/device_resources/resource_browser.h"

#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/device_resources/resource_browser_model.h"
#include "app/studio/device_resources/resource_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

using resource_widgets::iconButton;
using resource_widgets::plainLine;

// One entry: its icon, its name in at most two lines, its subtitle; a press opens it when it can.
QWidget *entryRow(const ResourceBrowserModel::Row &row, int index, ResourceBrowserModel *model)
{
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("resource-entry"));
    button->setProperty("variant", QStringLiteral("text"));
    button->setStyleSheet(QStringLiteral("font-weight: normal;"));
    // The model clears opens while a request runs, so folder rows are disabled during loading; a
    // file's row is disabled at all times.
    button->setEnabled(row.opens);
    button->setAccessibleName(row.name);
    button->setCursor(row.opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(12);
    layout->addWidget(new GlyphLabel(row.folder ? Glyph::Folder : Glyph::File, 22), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *name = plainLine(row.name);
    // Two text lines plus 2 pixels: with a line spacing of 16 the name gets at most 34 pixels in
    // height.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    // The label lies on top of the button, so it has to let the mouse through for a press on the
    // name to reach the button.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    if (row.subtitle) {
        QLabel *subtitle = plainLine(*row.subtitle, "muted");
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(subtitle);
    }
    layout->addLayout(texts, 1);
    // QPushButton takes its size hint from its own text and icon, not from a layout placed inside
    // it, so room for the lines is set by hand.
    button->setMinimumHeight(row.subtitle ? 56 : 44);
    // The row carries just its index; open() checks it against the model's current rows before
    // using it.
    QObject::connect(button, &QPushButton::clicked, model, [model, index] { model->open(index); });
    return button;
}

} // namespace

ResourceBrowser::ResourceBrowser(NetworkLink &link, QString deviceId, QString deviceName, QWidget *parent)
    : ResourceBrowser(new ResourceBrowserModel(link, std::move(deviceId), std::move(deviceName)), parent)
{
}

// m_rows is built as the layout of m_list, so m_list must stay declared before m_rows in the
// class.
ResourceBrowser::ResourceBrowser(ResourceBrowserModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_up(iconButton(Glyph::ArrowUpward, ResourceBrowserModel::upTooltip, "resource-up"))
    , m_title(plainLine(QString(), "heading"))
    , m_refresh(iconButton(Glyph::Refresh, ResourceBrowserModel::refreshTooltip, "resource-refresh"))
    , m_bar(new QProgressBar)
    , m_message(plainLine(QString(), "error"))
    , m_list(new QWidget)
    , m_rows(new QVBoxLayout(m_list))
    , m_empty(plainLine(ResourceBrowserModel::emptyText, "muted"))
    , m_paging(new QWidget)
    , m_back(styledButton(ResourceBrowserModel::backLabel, "outlined"))
    , m_next(styledButton(ResourceBrowserModel::nextLabel, "outlined"))
{
    // The page takes the model over as a child, so the model is deleted with the page and must not
    // be owned by anything else.
    m_model->setParent(this);
    m_title->setObjectName(QStringLiteral("resource-title"));
    // A range of 0 to 0 makes Qt show a running bar without a percentage, as the length of a
    // request is unknown.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(4);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_empty->setAlignment(Qt::AlignCenter);
    m_back->setObjectName(QStringLiteral("resource-back"));
    m_next->setObjectName(QStringLiteral("resource-next"));

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(m_up, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(m_title);
    titles->addWidget(plainLine(ResourceBrowserModel::subtitle, "muted"));
    header->addLayout(titles, 1);
    header->addWidget(m_refresh, 0, Qt::AlignTop);

    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    auto *scroll = new QScrollArea;
    auto *listHolder = new QWidget;
    auto *listColumn = new QVBoxLayout(listHolder);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->addWidget(m_list);
    // The stretch takes the spare height, so a short list stays at the top instead of spreading
    // over the view.
    listColumn->addStretch();
    scroll->setWidget(listHolder);
    // The holder follows the width of the view, which lets the word-wrapped names wrap instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setObjectName(QStringLiteral("resource-list"));

    auto *paging = new QHBoxLayout(m_paging);
    paging->setContentsMargins(0, 0, 0, 0);
    paging->addWidget(m_back);
    paging->addStretch();
    paging->addWidget(m_next);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    column->addLayout(header);
    column->addWidget(m_bar);
    column->addWidget(m_message);
    column->addWidget(scroll, 1);
    column->addWidget(m_empty, 1);
    column->addWidget(m_paging);
    m_scroll = scroll;

    // These handlers drop the task they get back: a QCoro task starts at once and runs on without
    // its handle, and its outcome arrives through changed.
    connect(m_up, &QToolButton::clicked, m_model, [this] { m_model->up(); });
    connect(m_refresh, &QToolButton::clicked, m_model, [this] { m_model->refresh(); });
    connect(m_back, &QPushButton::clicked, m_model, [this] { m_model->back(); });
    connect(m_next, &QPushButton::clicked, m_model, [this] { m_model->next(); });
    connect(m_model, &ResourceBrowserModel::changed, this, &ResourceBrowser::redraw);
    // The connection and m_scroll must both be in place by now: redraw() uses m_scroll, and
    // refresh() emits changed before its request has finished.
    redraw();
    m_model->refresh();
}

void ResourceBrowser::redraw()
{
    m_title->setText(m_model->title());
    m_up->setEnabled(m_model->canGoUp());
    m_refresh->setEnabled(m_model->canRefresh());
    m_bar->setVisible(m_model->busy());
    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
    // Exactly one of the list and the empty text is visible. A running load counts as showing the
    // list, so the empty text does not flash up before the first reply.
    m_scroll->setVisible(m_model->showsList());
    m_empty->setVisible(!m_model->showsList());
    m_paging->setVisible(m_model->showsPaging());
    m_back->setEnabled(m_model->canGoBack());
    m_next->setEnabled(m_model->canGoNext());
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // A press on a row reaches this point from inside that button's own clicked signal,
        // through open() and load(), so the button may only be deleted later, once the signal has
        // returned.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        // takeAt() hands the layout item over to the caller, and deleting the item does not delete
        // its widget.
        delete item;
    }
    const std::vector<ResourceBrowserModel::Row> rows = m_model->rows();
    for (int index = 0; index < int(rows.size()); ++index)
        m_rows->addWidget(entryRow(rows[size_t(index)], index, m_model));
}

void ResourceBrowser::open(QWidget *from, NetworkLink &link, const QString &deviceId, const QString &deviceName)
{
    // The root request is already started when the page stack gets the page, because the
    // constructor calls refresh().
    PageStack::open(from, new ResourceBrowser(link, deviceId, deviceName), deviceName, QSize(640, 560));
}

} // namespace brevanta
