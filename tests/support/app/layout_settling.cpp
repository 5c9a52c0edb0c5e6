#include "tests/support/app/layout_settling.h"

#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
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

// A screen's widths run to those of a wide monitor, coarsely but for where its layout changes.
constexpr int widestScreen = 2560;
constexpr int screenStep = 14;
constexpr int measuredHeight = 600;

// The areas of `window` whose scroll bar its height brings and takes: shown, scrolling down, and at
// least half as high as the window.
std::vector<const QScrollArea *> screenAreas(QWidget &window)
{
    QList<QScrollArea *> found = window.findChildren<QScrollArea *>();
    // A screen may be a scroll area itself.
    if (auto *itself = qobject_cast<QScrollArea *>(&window))
        found.prepend(itself);
    std::vector<const QScrollArea *> areas;
    for (const QScrollArea *area : found) {
        if (area->widgetResizable() && area->widget() && (area == &window || area->isVisibleTo(&window))
            && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && 2 * area->height() >= window.height())
            areas.push_back(area);
    }
    return areas;
}

// The height below which `area` shows its scroll bar at `width`: a content's height for the width, or
// else its smallest height, which a list or a stretch makes less than the height it asks for.
int contentHeightAt(const QScrollArea &area, int width)
{
    const QWidget *content = area.widget();
    width = std::max(1, width);
    return content->hasHeightForWidth() ? content->heightForWidth(width)
                                        : QLayout::closestAcceptableSize(content, QSize(width, 0)).height();
}

// The heights at which to try `window` at `width`: 600, and those around which the scroll bar of
// each of its areas comes or goes; `content` gets each area's content height without its bar.
std::vector<int> screenHeightsAt(QWidget &window, int width, std::vector<int> &content)
{
    std::vector<int> heights{measuredHeight};
    content.clear();
    if (!settlesAt(window, QSize(width, measuredHeight)))
        return heights;
    for (const QScrollArea *area : screenAreas(window)) {
        const int around = window.height() - area->height();
        for (int height : scrollBarThresholds(*area, area->width())) {
            heights.push_back(height + around);
            heights.push_back(height + around + 1);
        }
        content.push_back(contentHeightAt(*area, area->width() - 2 * area->frameWidth()));
    }
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    return heights;
}

// A content grew taller as its window widened, or an area came or went: a layout changed its form.
bool growsTaller(const std::vector<int> &before, const std::vector<int> &after)
{
    if (before.size() != after.size())
        return true;
    for (std::size_t at = 0; at < before.size(); ++at) {
        if (after[at] > before[at])
            return true;
    }
    return false;
}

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
    const int frame = 2 * area.frameWidth();
    const int viewport = width - frame;
    const int bar = area.verticalScrollBar()->sizeHint().width();
    std::vector<int> heights;
    for (int contentWidth : {viewport, viewport - bar}) {
        const int fits = contentHeightAt(area, contentWidth) + frame;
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
    const auto settlesAtEachWidth = [&window](const std::vector<int> &widths, std::vector<int> &content) {
        return settlesAtEach(window, widths, [&](int width) { return screenHeightsAt(window, width, content); });
    };
    const int narrowest = std::max({1, window.minimumWidth(), window.minimumSizeHint().width()});
    std::vector<int> contentBefore;
    int before = narrowest;
    for (int width : widthsUpTo(narrowest, narrowest, widestScreen, screenStep)) {
        std::vector<int> content;
        if (testing::AssertionResult settled = settlesAtEachWidth({width}, content); !settled)
            return settled;
        std::vector<int> across;
        if (growsTaller(contentBefore, content)) {
            if (testing::AssertionResult settled = settlesAtEachWidth(widthsUpTo(before + 1, width - 1, width - 1), across); !settled)
                return settled;
        }
        contentBefore = std::move(content);
        before = width;
    }
    for (QSize tall : {QSize(1080, 1920), QSize(2160, 3840)}) {
        if (!settlesAt(window, tall))
            return testing::AssertionFailure() << "still laid out again at " << tall.width() << "x" << tall.height();
    }
    return testing::AssertionSuccess();
}

} // namespace brevanta::test
