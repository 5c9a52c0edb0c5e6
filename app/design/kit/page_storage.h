#pragma once

#include <QString>
#include <QVariant>

#include <map>

namespace brevanta {

// Small view state a screen keeps for its parts while it lives (a fold, a scroll position),
// under keys the parts choose, so that it survives the parts being rebuilt.
class PageStorage
{
public:
    QVariant read(const QString &key) const
    {
        const auto found = m_values.find(key);
        return found == m_values.end() ? QVariant() : found->second;
    }

    void write(const QString &key, const QVariant &value) { m_values[key] = value; }

private:
    std::map<QString, QVariant> m_values;
};

} // namespace brevanta
