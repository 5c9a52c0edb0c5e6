#pragma once

#include "app/common/json.h"

#include <QWidget>

class QPushButton;

namespace brevanta {

// The display of one course card or memo entry: a left-aligned column of its parts.
class ContentCard : public QWidget
{
    Q_OBJECT

public:
    explicit ContentCard(const JsonObject &card, QWidget *parent = nullptr);
};

// A heading that opens and closes the content below it; closed at first.
class CollapsibleEntry : public QWidget
{
    Q_OBJECT

public:
    CollapsibleEntry(const QString &title, QWidget *content, QWidget *parent = nullptr);

    QPushButton *header() const { return m_header; }
    bool expanded() const;

private:
    void toggle();

    QPushButton *m_header;
    QWidget *m_content;
};

} // namespace brevanta
