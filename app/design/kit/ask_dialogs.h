#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace brevanta {

// One text field of an asking dialog.
struct AskedField
{
    QString label;
    bool hidden = false;
};

// What an asking dialog shows.
struct AskedForm
{
    QString title;
    std::vector<AskedField> fields;
    // A line below the fields; none when empty.
    QString note;
    QString cancelLabel;
    QString acceptLabel;
};

// Opens `dialog` and yields its result once it has finished, then lets it go; a dialog deleted
// before it finished, its owner's deletion included, yields QDialog::Rejected.
QCoro::Task<int> openUntilFinished(QPointer<QDialog> dialog);

// Shows `form` modal over `parent` and answers the fields' texts exactly as typed when accepted,
// none when cancelled or closed.
QCoro::Task<std::optional<QStringList>> askFields(QWidget *parent, AskedForm form);

// Shows a question with two buttons; true only for `yesLabel`. Closing it answers no.
QCoro::Task<bool> askYesNo(QWidget *parent, QString title, QString text, QString noLabel, QString yesLabel);

// Shows `content` under `title` with the one button `closeLabel`, modal over `parent`, until it
// is closed; the dialog takes the content.
QCoro::Task<> showContent(QWidget *parent, QString title, QWidget *content, QString closeLabel);

} // namespace brevanta
