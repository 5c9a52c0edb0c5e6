/*
 * Turns a text into a QR code and shows it as a fixed-size widget that can be clicked. The
 * encoder's result becomes a grid of modules, the grid is scaled into a square image, and the
 * widget draws that image, which it makes once in its constructor. Text that cannot be encoded
 * gives an empty grid and ends as a plain white square.
 */
#include "app/studio/network_pages/pairing_qr.h"

#include <QMouseEvent>
#include <QPainter>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace brevanta {

std::vector<std::vector<bool>> pairingQrModules(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 asks the encoder for the smallest version that holds the data.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_L), &QRcode_free);
    std::vector<std::vector<bool>> modules;
    if (!code)
        return modules;
    const int width = code->width;
    modules.assign(std::size_t(width), std::vector<bool>(std::size_t(width), false));
    for (int row = 0; row < width; ++row) {
        // The encoder stores one byte per module, row after row; the lowest bit means dark and the
        // other bits describe the module's role, so they are masked off.
        for (int column = 0; column < width; ++column)
            modules[std::size_t(row)][std::size_t(column)] = (code->data[row * width + column] & 1) != 0;
    }
    return modules;
}

namespace {

void paintModules(QPainter &painter, const std::vector<std::vector<bool>> &modules, double size)
{
    // A new QImage has undefined pixels, so the white fill must come before the check for an empty
    // grid.
    painter.fillRect(QRectF(0, 0, size, size), Qt::white);
    if (modules.empty())
        return;
    // For size 300 and 25 modules, inner is 252 and step 10.08: column 1 runs from 34.08 to 44.16,
    // painted as 34 to 44, and column 2 starts at 44.
    const double inner = size - 2.0 * PairingQr::border;
    const double step = inner / double(modules.size());
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t row = 0; row < modules.size(); ++row) {
        for (std::size_t column = 0; column < modules.size(); ++column) {
            if (!modules[row][column])
                continue;
            // Edges at rounded positions keep neighbouring modules flush, without seams.
            const double left = PairingQr::border + double(column) * step;
            const double top = PairingQr::border + double(row) * step;
            const QRectF cell(QPointF(std::round(left), std::round(top)),
                              QPointF(std::round(left + step), std::round(top + step)));
            painter.fillRect(cell, Qt::black);
        }
    }
}

} // namespace

QImage pairingQrImage(const QString &text, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    QPainter painter(&image);
    paintModules(painter, pairingQrModules(text), size);
    return image;
}

// m_image is built from m_link, since the parameter has been moved from by then; m_link must stay
// declared before m_image.
PairingQr::PairingQr(QString link, int size, QWidget *parent)
    : QWidget(parent)
    , m_link(std::move(link))
    , m_size(size)
    , m_image(pairingQrImage(m_link, size))
{
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("QR-код подключения"));
}

void PairingQr::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(QRect(0, 0, m_size, m_size), m_image);
}

void PairingQr::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the widget does not count, so a press can be cancelled by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

} // namespace brevanta
