#include "app/studio/local_resource_settings_slot.h"

#include "app/studio/network_screens.h"

namespace brevanta {

QWidget *makeLocalResourceSettings(NetworkLink &)
{
    return network_screens::standIn(QStringLiteral("Доступ к этому компьютеру"));
}

} // namespace brevanta
