/*
 * Shows the files exchanged with one host and the state of a running transfer, while the model
 * does the work. Clicks go straight to the model, which emits changed, and redraw() reads the
 * state back from it. Buttons, bar and texts are updated in place; the cards are rebuilt through
 * redrawCards() and cardView() when the items or the busy state differ from those last drawn.
 * m_drawnItems and m_drawnBusy hold that last state and have to be updated along with such a
 * rebuild.
 */
#include "app/studio/device_resources/file_exchange_page.h"

#include "app/design/kit/styled_widgets.h"
#include "app/studio/device_resources/file_exchange_page_model.h"
#include "app/studio/device_resources/resource_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// The share done is shown in thousandths, so counts too large for the progress bar's int still
// fit.
constexpr int barSteps = 1000;

// Names and messages come from the relay, so no text here is read as markup.
using resource_widgets::plainLine;
using resource_widgets::scrollInto;

QWidget *cardView(const FileExchangePageModel::Card &card, bool busy, FileExchangePageModel *model)
{
    auto *view = new QFrame;
    view->setProperty("variant", QStringLiteral("card"));
    view->setObjectName(QStringLiteral("file-card"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);
    QLabel *name = plainLine(card.name);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    layout->addWidget(plainLine(card.detail, "muted"));
    layout->addWidget(plainLine(card.state));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Copied for the lambdas, because a click comes after the card reference passed in may have
    // ended. The cards are redrawn when the items change, which keeps the number in step with the
    // model.
    const int index = card.index;
    if (card.canSave) {
        QPushButton *save = styledButton(FileExchangePageModel::saveLabel, "outlined");
        save->setIcon(save->style()->standardIcon(QStyle::SP_ArrowDown));
        save->setObjectName(QStringLiteral("file-save"));
        // Saving and deleting are held back while the model is busy; opening a folder is not.
        save->setEnabled(!busy);
        QObject::connect(save, &QPushButton::clicked, model, [model, index] { model->save(index); });
        buttons->addWidget(save);
    }
    if (card.canOpenFolder) {
        QPushButton *open = styledButton(FileExchangePageModel::openFolderLabel, "outlined");
        open->setObjectName(QStringLiteral("file-open-folder"));
        QObject::connect(open, &QPushButton::clicked, model, [model, index] { model->openFolder(index); });
        buttons->addWidget(open);
    }
    if (card.canDelete) {
        QPushButton *remove = styledButton(FileExchangePageModel::deleteLabel, "text");
        remove->setObjectName(QStringLiteral("file-delete"));
        remove->setEnabled(!busy);
        QObject::connect(remove, &QPushButton::clicked, model, [model, index] { model->remove(index); });
        buttons->addWidget(remove);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    return view;
}

} // namespace

FileExchangePage::FileExchangePage(NetworkLink &link, QString hostId, bool accountReady, QWidget *parent)
    : QWidget(parent)
    , m_model(new FileExchangePageModel(link, std::move(hostId), accountReady, this))
    , m_add(styledButton(FileExchangePageModel::addLabel, "filled"))
    , m_refresh(styledButton(FileExchangePageModel::refreshLabel, "outlined"))
    , m_bar(new QProgressBar)
    , m_progress(plainLine(QString(), "muted"))
    , m_message(plainLine(QString()))
    , m_empty(plainLine(FileExchangePageModel::emptyText, "muted"))
    , m_cards(new QVBoxLayout)
{
    m_add->setObjectName(QStringLiteral("file-add"));
    m_add->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    m_refresh->setObjectName(QStringLiteral("file-refresh"));
    m_bar->setTextVisible(false);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(m_add, &QPushButton::clicked, m_model, [this] { m_model->add(); });
    connect(m_refresh, &QPushButton::clicked, m_model, [this] { m_model->refresh(); });

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(plainLine(FileExchangePageModel::title, "display"));
    column->addWidget(plainLine(FileExchangePageModel::scopeText, "muted"));
    // Read once: the hint belongs to the layout built here, and redraw() does not touch it.
    if (!m_model->accountReady())
        column->addWidget(plainLine(FileExchangePageModel::signInHint));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(m_add);
    buttons->addWidget(m_refresh);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addWidget(m_bar);
    column->addWidget(m_progress);
    column->addWidget(m_message);
    column->addWidget(m_empty);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(10);
    column->addLayout(m_cards);
    column->addStretch();

    scrollInto(this, content);

    connect(m_model, &FileExchangePageModel::changed, this, &FileExchangePage::redraw);
    redraw();
    // redraw() skips the cards when the model already matches the remembered state, so their first
    // drawing is asked for separately.
    redrawCards();
}

void FileExchangePage::redraw()
{
    const bool busy = m_model->busy();
    m_add->setEnabled(m_model->canAdd());
    m_refresh->setEnabled(!busy);
    m_bar->setVisible(busy);
    m_progress->setVisible(busy);
    if (busy) {
        // Without a known total, the range 0 to 0 makes Qt show a moving bar with no value. The
        // branch also keeps a total of 0 out of the division below.
        if (m_model->total() < 1) {
            m_bar->setRange(0, 0);
        } else {
            m_bar->setRange(0, barSteps);
            // For example, 1500000 received of 6000000 gives step 250 of 1000.
            m_bar->setValue(int(m_model->received() * barSteps / m_model->total()));
        }
        m_progress->setText(m_model->progressText());
    }
    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
    m_empty->setVisible(m_model->items().empty());
    // Progress comes after every piece of a transfer: the cards are rebuilt only when they change.
    if (m_drawnItems != m_model->items() || m_drawnBusy != busy) {
        // The busy state counts as a change too, because cardView() enables Save and Delete by it.
        m_drawnItems = m_model->items();
        m_drawnBusy = busy;
        redrawCards();
    }
}

void FileExchangePage::redrawCards()
{
    // A card's own button may have led here, if save() or remove() changes the model while the
    // click is still being handled. The card is therefore deleted later, from the event loop.
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const FileExchangePageModel::Card &card : m_model->cards())
        m_cards->addWidget(cardView(card, m_model->busy(), m_model));
}

QWidget *makeFileExchangePage(NetworkLink &link, const QString &hostId, bool accountReady, QWidget *parent)
{
    // With a null parent the caller becomes the owner of the page.
    return new FileExchangePage(link, hostId, accountReady, parent);
}

} // namespace brevanta
