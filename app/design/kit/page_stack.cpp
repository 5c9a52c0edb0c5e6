/*
 * Keeps a window's pages in a stacked layout whose first widget is the root, with m_pages listing
 * the pages above it from oldest to newest. push() adds to both and pop() takes from both, so the
 * two must change together. The back button runs back(), which first looks for a widget that holds
 * the page open and then calls pop(). open() finds the stack through of() and falls back to a
 * separate window.
 */
#include "app/design/kit/page_stack.h"

#include "app/design/kit/styled_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace brevanta {

PageStack::PageStack(QWidget *root, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QStackedLayout(this))
{
    m_layout->addWidget(root);
}

PageStack::~PageStack()
{
    // Pages closed but not yet deleted lay over those still open: they go first, then the open ones
    // from the top.
    QWidget *root = m_layout->count() > 0 ? m_layout->widget(0) : nullptr;
    const auto open = [this](const QWidget *child) {
        return std::any_of(m_pages.begin(), m_pages.end(), [child](const Page &page) { return page.frame == child; });
    };
    // findChildren() returns a list of its own, so deleting children during the loop does not
    // disturb it.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != root && !open(child))
            delete child;
    }
    for (auto page = m_pages.rbegin(); page != m_pages.rend(); ++page)
        delete page->frame;
    m_pages.clear();
}

void PageStack::push(QWidget *page, const QString &title, OnClose onClose)
{
    QWidget *frame = page;
    if (!title.isEmpty()) {
        frame = new QWidget;
        auto *column = new QVBoxLayout(frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *bar = new QFrame;
        bar->setProperty("variant", QStringLiteral("titlebar"));
        auto *row = new QHBoxLayout(bar);
        QPushButton *back = backButton();
        connect(back, &QPushButton::clicked, this, [this] { this->back(); });
        row->addWidget(back);
        row->addWidget(styledParagraph(title, "heading"), 1);
        column->addWidget(bar);
        column->addWidget(page, 1);
    }
    m_pages.push_back({frame, std::move(onClose)});
    m_layout->addWidget(frame);
    m_layout->setCurrentWidget(frame);
}

void PageStack::pop(int result)
{
    if (m_pages.empty())
        return;
    Page closed = m_pages.back();
    // The entry leaves the stack before the callback runs, so onClose already finds the page below
    // on top and may push or pop again.
    m_pages.pop_back();
    m_layout->removeWidget(closed.frame);
    m_layout->setCurrentIndex(m_layout->count() - 1);
    closed.frame->hide();
    // The click that led here may come from a button inside this frame, so the deletion waits for
    // the event loop.
    closed.frame->deleteLater();
    if (closed.onClose)
        closed.onClose(result);
}

bool PageStack::back()
{
    if (m_pages.empty())
        return false;
    QWidget *page = m_pages.back().frame;
    const auto holds = [](const QWidget *widget) { return widget->property(holdsBackProperty).toBool(); };
    if (holds(page))
        return false;
    // One holding widget at any depth of the page is enough to refuse.
    for (const QWidget *inside : page->findChildren<QWidget *>())
        if (holds(inside))
            return false;
    pop();
    return true;
}

QWidget *PageStack::top() const
{
    return m_layout->currentWidget();
}

PageStack *PageStack::of(const QWidget *widget)
{
    // The search starts at the parent, so a stack passed in yields the stack around it, not
    // itself.
    for (QWidget *at = widget ? widget->parentWidget() : nullptr; at; at = at->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(at))
            return stack;
    }
    return nullptr;
}

void PageStack::open(QWidget *from, QWidget *page, const QString &title, QSize windowSize)
{
    if (PageStack *stack = of(from)) {
        stack->push(page, title);
        return;
    }
    page->setParent(from, Qt::Window);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowTitle(title);
    page->resize(windowSize);
    page->show();
}

} // namespace brevanta
