#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace brevanta {

// The dark modules of the smallest QR code at level L that holds `text`, row by row; empty when
// the text does not fit any version.
std::vector<std::vector<bool>> pairingQrModules(const QString &text);

// The QR code of `text` as a square image of `size` pixels: black square modules on white inside
// a white border of 24 pixels.
QImage pairingQrImage(const QString &text, int size);

// The QR code of a pairing link, drawn at a fixed square size in logical pixels; a click emits
// clicked().
class PairingQr : public QWidget
{
    Q_OBJECT

public:
    static constexpr int border = 24;

    PairingQr(QString link, int size, QWidget *parent = nullptr);

    const QString &link() const { return m_link; }
    // The image as it is drawn.
    const QImage &image() const { return m_image; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_link;
    int m_size;
    QImage m_image;
};

} // namespace brevanta
