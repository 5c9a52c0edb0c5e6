#pragma once

#include <QString>

namespace brevanta {

// A new private directory (mode 700 from its creation) named `prefix` plus a unique suffix in
// `parent`, removed with everything in it when this goes away, on every path.
class ScratchDirectory
{
public:
    ScratchDirectory(const QString &parent, const QString &prefix);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    const QString &path() const { return m_path; }

private:
    QString m_path;
};

} // namespace brevanta
