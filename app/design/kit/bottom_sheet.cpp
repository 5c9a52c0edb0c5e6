/*
 * Shows a frameless modal dialog along the bottom edge of its parent's window, with the content in
 * a scrolling column. Callers fill the column first and then await present(); the show event
 * measures the content and sets the geometry.
 */
#include "app/design/kit/bottom_sheet.h"

#include "app/design/kit/ask_dialogs.h"

#include <QFrame>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace brevanta {

namespace {

constexpr int widestSheet = 720;

} // namespace

BottomSheet::BottomSheet(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    // The sheet deletes itself on closing, so it must be created with new and not used after
    // present() completes.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setProperty("variant", QStringLiteral("sheet"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 0);
    outer->setSpacing(4);

    auto *handle = new QFrame;
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setFixedSize(36, 4);
    handle->setStyleSheet(QStringLiteral("background: palette(mid); border-radius: 2px;"));
    outer->addWidget(handle, 0, Qt::AlignHCenter);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget;
    m_content = new QVBoxLayout(column);
    m_content->setContentsMargins(24, 8, 24, 24);
    m_content->setSpacing(8);
    scroll->setWidget(column);
    outer->addWidget(scroll);
}

void BottomSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs after the base handler, which may position the dialog itself.
    place();
}

void BottomSheet::place()
{
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size())
                              : (screen() ? screen()->availableGeometry() : QRect(0, 0, 800, 600));
    const int width = std::min(area.width(), widestSheet);
    QWidget *column = m_content->parentWidget();
    column->setFixedWidth(width);
    column->adjustSize();
    // A column without height-for-width answers -1, and its size hint is used instead.
    const int wanted = column->heightForWidth(width) > 0 ? column->heightForWidth(width) : column->sizeHint().height();
    // In an 800 pixel high window, 50 percent gives 400; without a percentage, content of 300
    // gives 320 and tall content stops at 720.
    const int height = m_heightPercent ? area.height() * *m_heightPercent / 100 : std::min(wanted + 20, area.height() * 9 / 10);
    setGeometry(area.x() + (area.width() - width) / 2, area.bottom() + 1 - height, width, height);
    // The fixed width served only the measuring; releasing it lets the scroll area resize the
    // column again.
    column->setMinimumWidth(0);
    column->setMaximumWidth(QWIDGETSIZE_MAX);
}

QCoro::Task<> BottomSheet::present()
{
    QCoro::Task<int> finishing = openUntilFinished(this);
    co_await std::move(finishing);
}

} // namespace brevanta
