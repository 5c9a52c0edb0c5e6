/*
 * Shows the visible blocks of the open document as cards inside a scroll area, building them in
 * batches instead of all at once. refill() takes the list of block indices from the model and
 * builds the first batch. After that, movement of the scroll bar or a change of its range asks for
 * more until enough is built below the view. Each card reports back to the model: its button adds
 * the block as an input, and its text label passes on the selected range through the event filter.
 */
#include "app/studio/integration_settings/document_block_list.h"

#include "app/design/kit/skin_glyph.h"
#include "app/integrations/document_locator_label.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLayoutItem>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// Rows are added once the view is this close to the bottom of what is built.
constexpr int buildAhead = 600;
// Each text label carries its block index under this name, so that eventFilter() can tell which
// block a selection belongs to.
const char *blockProperty = "documentBlock";

} // namespace

DocumentBlockList::DocumentBlockList(DocumentWorkbenchModel *model, QWidget *parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_column(new QWidget)
    , m_rows(new QVBoxLayout(m_column))
{
    m_rows->setContentsMargins(0, 0, 8, 0);
    m_rows->setSpacing(8);
    // This stretch stays the last item of the column: rows go in before it, and refill() leaves it
    // in place.
    m_rows->addStretch(1);
    setWidgetResizable(true);
    setWidget(m_column);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A new batch lengthens the column and so changes the scroll range, which calls this again.
    // The chain ends once 600 pixels lie below the view or no block is left to build.
    const auto more = [this] {
        if (verticalScrollBar()->maximum() - verticalScrollBar()->value() < buildAhead)
            buildMore();
    };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, more);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, more);
}

void DocumentBlockList::refill()
{
    while (m_rows->count() > 1) {
        QLayoutItem *item = m_rows->takeAt(0);
        item->widget()->deleteLater();
        delete item;
    }
    // The new list and the zero count must be in place before the scroll bar moves, because
    // setValue() can emit valueChanged and enter buildMore() at once.
    m_visible = m_model->visibleBlocks();
    m_built = 0;
    verticalScrollBar()->setValue(0);
    buildMore();
}

void DocumentBlockList::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    for (QToolButton *button : m_column->findChildren<QToolButton *>())
        button->setEnabled(!busy);
}

void DocumentBlockList::buildMore()
{
    // With 100 visible blocks the calls end at 40, 80 and 100; further calls add nothing.
    const std::size_t end = std::min(m_visible.size(), m_built + batch);
    for (; m_built < end; ++m_built)
        m_rows->insertWidget(m_rows->count() - 1, row(m_visible[m_built]));
}

QWidget *DocumentBlockList::row(std::size_t block)
{
    // The argument is an index into the whole document, not a position in the filtered list. A
    // document must be open here, since document() is read without a test.
    const DocumentBlock &shown = m_model->document()->blocks[block];
    auto *frame = new QFrame;
    frame->setProperty("variant", QStringLiteral("card"));
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(14, 10, 8, 10);

    auto *texts = new QVBoxLayout;
    auto *label = new QLabel(documentLocatorLabel(shown.locator));
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", QStringLiteral("muted"));
    texts->addWidget(label);
    auto *text = new QLabel(shown.text);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setProperty(blockProperty, QVariant::fromValue<qulonglong>(block));
    text->installEventFilter(this);
    texts->addWidget(text);
    layout->addLayout(texts, 1);

    auto *add = new QToolButton;
    add->setIcon(glyphIcon(Glyph::Dashboard, add));
    add->setToolTip(QStringLiteral("Добавить значение в расчёт"));
    add->setAutoRaise(true);
    // Rows built while the model is busy start disabled; setBusy() reaches only the rows that
    // already exist.
    add->setEnabled(!m_busy);
    connect(add, &QToolButton::clicked, this, [this, block] { m_model->addInput(block); });
    layout->addWidget(add, 0, Qt::AlignTop);
    return frame;
}

// A label tells no one of its selection: it is read after every mouse and key release.
bool DocumentBlockList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease) {
        if (auto *text = qobject_cast<QLabel *>(watched)) {
            // Without a selection the range becomes 0 to 0, which replaces the one remembered
            // before.
            const int start = text->hasSelectedText() ? text->selectionStart() : 0;
            const int length = text->hasSelectedText() ? int(text->selectedText().size()) : 0;
            m_model->rememberSelection(text->property(blockProperty).toULongLong(), start, start + length);
        }
    }
    // The event is only observed, so the label still handles it and keeps its own selection
    // behaviour.
    return QScrollArea::eventFilter(watched, event);
}

} // namespace brevanta
