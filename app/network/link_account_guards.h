#pragma once

#include "app/network/network_link.h"

#include <QPointer>

#include <functional>
#include <utility>

namespace brevanta {

// The account guards of a wake side's view of its link, filed with the link while it lives; once
// it is gone there is no account change left to hold back.
template <typename Interface>
class LinkAccountGuards : public Interface
{
public:
    explicit LinkAccountGuards(NetworkLink &link) : m_guarded(&link) {}

    void registerAccountGuard(const void *key, std::function<bool()> blocked) override
    {
        if (m_guarded)
            m_guarded->registerAccountGuard(key, std::move(blocked));
    }
    void unregisterAccountGuard(const void *key) override
    {
        if (m_guarded)
            m_guarded->unregisterAccountGuard(key);
    }

private:
    QPointer<NetworkLink> m_guarded;
};

} // namespace brevanta
