#pragma once

#include "app/design/kit/width_line.h"

#include <QWidget>

#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;

namespace brevanta {

class KelvaroShellModel;

// The course's route: the welcome panel with the button that opens the last lesson, and the
// eight lesson cards in one or two columns as the width allows.
class CourseDashboard : public QWidget
{
    Q_OBJECT

public:
    explicit CourseDashboard(KelvaroShellModel &model, QWidget *parent = nullptr);

    QPushButton *heroButton() const { return m_hero; }
    const std::vector<QPushButton *> &cards() const { return m_cards; }
    int columns() const { return m_columns; }
    const std::vector<QLabel *> &statusLabels() const { return m_statuses; }

    // Takes over a change of the progress.
    void refreshCards();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHero();
    QPushButton *buildCard(int index);
    void layOut(int width);

    KelvaroShellModel &m_model;
    WidthLine m_largeHeading;
    WidthLine m_heroIconsShown;
    QPushButton *m_hero = nullptr;
    QLabel *m_heading = nullptr;
    QWidget *m_heroIcons = nullptr;
    QWidget *m_heroPanel = nullptr;
    QGridLayout *m_grid = nullptr;
    QWidget *m_gridBox = nullptr;
    std::vector<QPushButton *> m_cards;
    std::vector<QLabel *> m_statuses;
    int m_columns = 0;
};

} // namespace brevanta
