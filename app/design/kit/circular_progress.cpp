#include "app/design/kit/circular_progress.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brevanta {

namespace {

constexpr int turnMs = 1400;
// The arc's least and greatest length, in degrees.
constexpr double shortestArc = 30;
constexpr double longestArc = 270;

} // namespace

CircularProgress::CircularProgress(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(turnMs);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

bool CircularProgress::turning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void CircularProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void CircularProgress::hideEvent(QHideEvent *event)
{
    // An indicator out of sight costs no frames.
    m_turn->stop();
    QWidget::hideEvent(event);
}

void CircularProgress::paintEvent(QPaintEvent *)
{
    const double phase = m_turn->currentValue().toDouble();
    const double stroke = std::max(2.0, width() / 10.0);
    // Halfway grown at the start, so that a still picture of it reads as an indicator too.
    const double arc = shortestArc + (longestArc - shortestArc) * (1 + std::sin(2 * std::numbers::pi * phase)) / 2;
    // Two turns a cycle, so the arc's tail moves on while its head grows.
    const double start = 90 - 720 * phase;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Link), stroke, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    painter.drawArc(box, int(start * 16), int(-arc * 16));
}

} // namespace brevanta
