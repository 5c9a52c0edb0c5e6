#pragma once

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace brevanta {

// "Как назовём вашу идею?": a name of at most 80 UTF-16 units, as the controller holds it, with a
// counter. "Создать проект" closes it with the trimmed name, and does nothing while the name is
// only spaces.
class ProjectNameDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int longestName = 80;
    static inline const QString title = QStringLiteral("Как назовём вашу идею?");

    explicit ProjectNameDialog(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *createButton() const { return m_create; }
    QLabel *counter() const { return m_counter; }
    // The name it closed with, or none.
    const std::optional<QString> &name() const { return m_name; }

private:
    void create();

    QLineEdit *m_field;
    QLabel *m_counter;
    QPushButton *m_create;
    std::optional<QString> m_name;
};

// Shows the name dialog over `parent`: the trimmed name, or none when cancelled.
QCoro::Task<std::optional<QString>> askProjectName(QWidget *parent);
// "Подключить существующий проект": the trimmed path, maybe empty, or none when cancelled.
QCoro::Task<std::optional<QString>> askProjectFolder(QWidget *parent);
// "Открыть исходный чат?" for a VS Code chat's folder: true for "Открыть чат".
QCoro::Task<bool> confirmSourceChat(QWidget *parent, QString directory);

} // namespace brevanta
