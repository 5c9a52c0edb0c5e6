#pragma once

#include <QWidget>

#include <functional>

namespace brevanta {

// A place for one control that belongs to a key: while the key stays, the control stays with all
// its state; a new key discards it and makes the next one, so nothing of the old key's state
// carries over.
class KeyedSlot : public QWidget
{
    Q_OBJECT

public:
    explicit KeyedSlot(QWidget *parent = nullptr);

    // Keeps the control of `key`, or replaces it by what `make` returns; true when it made one.
    bool hold(const QString &key, const std::function<QWidget *()> &make);

    QWidget *control() const { return m_control; }
    const QString &key() const { return m_key; }

private:
    QWidget *m_control = nullptr;
    QString m_key;
    bool m_held = false;
};

} // namespace brevanta
