#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;
class QPushButton;

namespace brevanta {

class HomeModel;
class ProjectSidebarModel;

// The "Учиться" segment of the studio home: the accent panel, the four example cards in one or
// two columns, the own-idea panel and the way to the course trainer, in a centred column at most
// 1120 pixels wide that scrolls.
class LearningView : public QWidget
{
    Q_OBJECT

public:
    // `openTrainer` opens the course trainer over the home; none hides nothing but does nothing.
    LearningView(ProjectSidebarModel &sidebar, std::function<void()> openTrainer, QWidget *parent = nullptr);

    // The "Выбрать и попробовать" buttons, in the examples' order.
    const std::vector<QPushButton *> &chooseButtons() const { return m_choose; }
    QPushButton *ownProjectButton() const { return m_ownProject; }
    QPushButton *trainerButton() const { return m_trainer; }
    // How many columns the cards stand in now.
    int columns() const { return m_columns; }
    // The width the cards share: the view's less its margins, at most 1120 pixels.
    int availableWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildIntro();
    QWidget *buildCard(std::size_t index);
    QWidget *buildOwnIdea();
    void arrangeCards();
    void sync();

    ProjectSidebarModel &m_sidebar;
    HomeModel &m_home;
    std::function<void()> m_openTrainer;
    QWidget *m_column = nullptr;
    QWidget *m_cardArea = nullptr;
    QGridLayout *m_grid = nullptr;
    std::vector<QWidget *> m_cards;
    std::vector<QPushButton *> m_choose;
    QPushButton *m_ownProject = nullptr;
    QPushButton *m_trainer = nullptr;
    int m_columns = 0;
};

} // namespace brevanta
