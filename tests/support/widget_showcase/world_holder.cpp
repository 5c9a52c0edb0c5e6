#include "world_holder.h"

#include <QVBoxLayout>

namespace brevanta {

WorldHolder::WorldHolder(std::shared_ptr<void> world, QWidget *shown)
    : m_world(std::move(world))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shown);
    // A size the scene asked for stays the size the frame takes.
    if (shown->testAttribute(Qt::WA_Resized))
        resize(shown->size());
}

WorldHolder::~WorldHolder()
{
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
}

} // namespace brevanta
