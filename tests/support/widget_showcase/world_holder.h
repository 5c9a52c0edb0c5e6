#pragma once

#include <QWidget>

#include <memory>

namespace brevanta {

// A shown widget with the world it borrows from (relay, controller, link): the widget and all its
// children go first, the world after. A widget announces its end before its children go, so a
// world deleted on that announcement would go too early.
class WorldHolder : public QWidget
{
public:
    WorldHolder(std::shared_ptr<void> world, QWidget *shown);
    ~WorldHolder() override;

private:
    std::shared_ptr<void> m_world;
};

} // namespace brevanta
