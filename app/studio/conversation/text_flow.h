#pragma once

#include <QFont>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QRect;
class QTextLayout;

namespace brevanta {

// Plain text word-wrapped at one width, a line height in percent of the font's, each '\n' a line
// break. A new text is laid out again only from the line before its first change: a text that
// grows by a few words lays out its last two lines, however long it is.
class TextFlow
{
public:
    TextFlow(const QFont &font, int width, int lineHeightPercent);
    ~TextFlow();
    TextFlow(const TextFlow &) = delete;
    TextFlow &operator=(const TextFlow &) = delete;

    // Lays out what changed and returns the top of the first line that looks different, or none
    // when the text is the same.
    std::optional<int> setText(const QString &text);

    int width() const { return m_width; }
    // The height of all lines, rounded up to a whole pixel.
    int height() const;
    // The widest line as laid out; at width 0 that is the widest word.
    int widestLine() const;
    // How many characters were laid out since the flow was made.
    qsizetype charactersLaidOut() const { return m_charactersLaidOut; }

    // Draws the lines that cross `exposed`, the flow's top left corner at `origin`.
    void draw(QPainter &painter, const QPoint &origin, const QRect &exposed) const;

private:
    struct Line
    {
        // The layout it belongs to, shared with the other lines laid out with it.
        std::shared_ptr<QTextLayout> layout;
        int index;
        // Where it starts in the text, and whether a paragraph starts there.
        qsizetype start;
        bool opensParagraph;
        qreal top;
        qreal advance;
        qreal naturalWidth;
    };

    // Drops and returns the lines from the one that a change at `position` may move.
    std::vector<Line> dropLinesFrom(qsizetype position);
    // The top of the first line laid out after the `kept` ones that differs from the `dropped`
    // ones, given that the text changed from `common` on; the flow's bottom when none does.
    qreal firstChangedTop(const std::vector<Line> &dropped, std::size_t kept, qsizetype common) const;
    void layOutFrom(qsizetype start);
    void layOutParagraph(qsizetype start, qsizetype end);

    QFont m_font;
    int m_width;
    int m_lineHeightPercent;
    QString m_text;
    std::vector<Line> m_lines;
    qsizetype m_charactersLaidOut = 0;
};

} // namespace brevanta
