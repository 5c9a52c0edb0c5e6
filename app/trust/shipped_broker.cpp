/*
 * Joins directory and fixed relative path as plain text; neither is checked for existence.
 */
#include "app/trust/shipped_broker.h"

namespace brevanta {

QString shippedBrokerPath(const QString &bundleDirectory)
{
    return bundleDirectory + QStringLiteral("/data/app_assets/assets/resource_runtime/keystead");
}

} // namespace brevanta
