#include "tests/support/app/layout_settling.h"

#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace brevanta::test {

namespace {

// Far more passes than any layout takes to settle: nested layouts settle one level a pass.
constexpr int settlingPasses = 60;

// Counts the resizes and layout requests delivered to `window` and the widgets inside it.
class LayoutActivity : public QObject
{
public:
    explicit LayoutActivity(QWidget &window)
        : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    ~LayoutActivity() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && (widget == &m_window || m_window.isAncestorOf(widget)))
                ++m_count;
        }
        return false;
    }

    int take() { return std::exchange(m_count, 0); }

private:
    QWidget &m_window;
    int m_count = 0;
};

} // namespace

QFont studioFont(int pixels)
{
    static const bool loaded = (loadCourseSans(), true);
    (void) loaded;
    QFont font(courseSansFamily);
    font.setPixelSize(pixels);
    return font;
}

bool settlesAt(QWidget &window, QSize size)
{
    LayoutActivity activity(window);
    window.resize(size);
    for (int pass = 0; pass < settlingPasses; ++pass) {
        activity.take();
        QCoreApplication::processEvents();
        if (activity.take() == 0)
            return true;
    }
    return false;
}

std::vector<int> widthsUpTo(int from, int fine, int to, int coarseStep, int fineStep)
{
    std::vector<int> widths;
    for (int width = from; width <= fine; width += fineStep)
        widths.push_back(width);
    for (int width = fine + coarseStep; width <= to; width += coarseStep)
        widths.push_back(width);
    return widths;
}

std::vector<int> scrollBarThresholds(const QScrollArea &area, int width)
{
    QWidget *content = area.widget();
    const int frame = 2 * area.frameWidth();
    const int viewport = width - frame;
    const int bar = area.verticalScrollBar()->sizeHint().width();
    std::vector<int> heights;
    for (int contentWidth : {viewport, viewport - bar}) {
        const int fits = (content->hasHeightForWidth() ? content->heightForWidth(std::max(1, contentWidth))
                                                       : content->sizeHint().height())
                         + frame;
        for (int height : {fits - 1, fits})
            heights.push_back(std::max(1, height));
    }
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    return heights;
}

testing::AssertionResult settlesAtEach(QWidget &window, const std::vector<int> &widths,
                                       const std::function<std::vector<int>(int width)> &heightsAt)
{
    for (int width : widths) {
        for (int height : heightsAt(width)) {
            if (!settlesAt(window, QSize(width, height)))
                return testing::AssertionFailure() << "still laid out again at " << width << "x" << height;
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult settlesWhereAnInnerScrollBarComesAndGoes(QWidget &window, const QScrollArea &inner,
                                                                  const std::vector<int> &widths)
{
    return settlesAtEach(window, widths, [&](int width) {
        const int measured = 600;
        std::vector<int> heights{measured};
        if (!settlesAt(window, QSize(width, measured)))
            return heights;
        const int around = window.height() - inner.height();
        for (int height : scrollBarThresholds(inner, inner.width()))
            heights.push_back(height + around);
        return heights;
    });
}

testing::AssertionResult settlesAsAScreen(QWidget &window)
{
    return settlesAtEach(window, widthsUpTo(40, 700, 1400, 14, 3), [](int) { return std::vector<int>{768, 600}; });
}

} // namespace brevanta::test
