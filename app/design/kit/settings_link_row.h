#pragma once

#include "app/design/kit/skin_glyph.h"

#include <QPushButton>
#include <QString>

namespace brevanta {

// A settings-list row of an icon, a title, a muted line beneath and a trailing chevron that opens
// its page, titled `pageTitle`, over the window's page stack (or as a window of its own outside one).
class SettingsLinkRow : public QPushButton
{
    Q_OBJECT

public:
    SettingsLinkRow(Glyph glyph, const QString &title, const QString &subtitle, QString pageTitle,
                    QWidget *parent = nullptr);

    // The row is as tall as its two lines need: a button's own hint knows no layout inside it.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Opens the page; the page.
    QWidget *open();

protected:
    virtual QWidget *makePage() const = 0;

private:
    QString m_pageTitle;
};

} // namespace brevanta
