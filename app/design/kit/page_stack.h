#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QStackedLayout;

namespace brevanta {

// The pages of one window, one over another: a pushed page gets a title bar with a back button
// (unless it draws its own) and hands a result to its opener when it closes.
class PageStack : public QWidget
{
    Q_OBJECT

public:
    // What the opener receives when its page closes; -1 when closed by back.
    using OnClose = std::function<void(int result)>;

    explicit PageStack(QWidget *root, QWidget *parent = nullptr);
    // The pages over the root go before it, the newest first: a page may borrow from one below
    // it (a link, a model), never the other way round.
    ~PageStack() override;

    // Shows `page` over the current one. With `title`, a title bar with back comes above it.
    void push(QWidget *page, const QString &title = {}, OnClose onClose = {});
    // There is a page above the root.
    bool canPop() const { return !m_pages.empty(); }
    // Closes the top page with `result`; nothing on the root.
    void pop(int result = -1);
    // The window's back action: closes the top page unless a widget on it has the property
    // `holdsBackProperty` set to true. Yields whether the page closed.
    bool back();
    static constexpr const char *holdsBackProperty = "holdsBack";
    QWidget *top() const;

    // The stack `widget` is in, or null.
    static PageStack *of(const QWidget *widget);
    // Pushes `page` over the stack `from` is in; outside a stack, shows it as a window of `from`'s
    // own, of `windowSize`, that goes with `from` and so never outlives what `from` lends it.
    static void open(QWidget *from, QWidget *page, const QString &title, QSize windowSize);

private:
    struct Page
    {
        QWidget *frame;
        OnClose onClose;
    };

    QStackedLayout *m_layout;
    std::vector<Page> m_pages;
};

} // namespace brevanta
