/*
 * Builds modal dialogs in code and lets a coroutine wait for their outcome. Each asking function
 * creates a dialog, fills its layout, then awaits openUntilFinished, which opens the dialog, waits
 * for it to finish or vanish, and schedules its deletion. The dialog is held through a QPointer
 * because its parent may delete it during the wait, so nothing touches its widgets after the wait.
 */
#include "app/design/kit/ask_dialogs.h"

#include "app/common/signalled_or_gone.h"
#include "app/design/kit/styled_widgets.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace brevanta {

namespace {

// The row has no parent yet; the caller's addLayout hands it and its buttons to the dialog.
QHBoxLayout *buttonRow(QDialog *dialog, const QString &cancelLabel, const QString &acceptLabel)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *cancel = styledButton(cancelLabel, "text");
    QPushButton *accept = styledButton(acceptLabel, "filled");
    // Enter in a line edit presses this button, so the form can be accepted from the keyboard.
    accept->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(accept);
    return row;
}

QDialog *makeDialog(QWidget *parent, const QString &title)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(420);
    return dialog;
}

} // namespace

QCoro::Task<int> openUntilFinished(QPointer<QDialog> dialog)
{
    // Starts as Rejected, so a dialog deleted before it finishes reads as cancelled. The
    // connection shares ownership of the value, which therefore does not depend on the dialog's
    // lifetime.
    auto result = std::make_shared<int>(QDialog::Rejected);
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(), [result](int code) { *result = code; });
    dialog->open();
    co_await SignalledOrGone(dialog.data(), &QDialog::finished);
    // The QPointer is null here if the dialog was deleted during the wait.
    if (dialog)
        dialog->deleteLater();
    co_return *result;
}

QCoro::Task<std::optional<QStringList>> askFields(QWidget *parent, AskedForm form)
{
    QPointer<QDialog> dialog = makeDialog(parent, form.title);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(styledParagraph(form.title, "heading"));
    auto *fields = new QFormLayout;
    fields->setRowWrapPolicy(QFormLayout::WrapAllRows);
    std::vector<QLineEdit *> edits;
    for (const AskedField &field : form.fields) {
        auto *edit = new QLineEdit;
        edit->setAccessibleName(field.label);
        if (field.hidden)
            setTextHidden(*edit, true);
        fields->addRow(field.label, edit);
        edits.push_back(edit);
    }
    layout->addLayout(fields);
    if (!form.note.isEmpty())
        layout->addWidget(styledParagraph(form.note, "muted"));
    layout->addLayout(buttonRow(dialog, form.cancelLabel, form.acceptLabel));
    QStringList typed;
    // The texts are copied while the edits still exist, in field order and untrimmed; after the
    // wait the dialog may be gone.
    QObject::connect(dialog.data(), &QDialog::accepted, dialog.data(), [&typed, edits] {
        for (QLineEdit *edit : edits)
            typed.append(edit->text());
    });
    QCoro::Task<int> finishing = openUntilFinished(dialog);
    const int result = co_await std::move(finishing);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return typed;
}

QCoro::Task<bool> askYesNo(QWidget *parent, QString title, QString text, QString noLabel, QString yesLabel)
{
    QPointer<QDialog> dialog = makeDialog(parent, title);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(styledParagraph(title, "heading"));
    layout->addWidget(styledParagraph(text));
    layout->addLayout(buttonRow(dialog, noLabel, yesLabel));
    QCoro::Task<int> finishing = openUntilFinished(dialog);
    const int result = co_await std::move(finishing);
    co_return result == QDialog::Accepted;
}

QCoro::Task<> showContent(QWidget *parent, QString title, QWidget *content, QString closeLabel)
{
    QPointer<QDialog> dialog = makeDialog(parent, title);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(styledParagraph(title, "heading"));
    // The layout gives the content to the dialog, so it is deleted along with it and the caller
    // must not use it after the wait.
    layout->addWidget(content, 1);
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *close = styledButton(closeLabel, "filled");
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    // Wide enough for what the content asks, within the screen: a content wider than its dialog is cut.
    const QSize wanted(std::max(640, layout->sizeHint().width()), 480);
    dialog->resize(dialog->screen() ? wanted.boundedTo(dialog->screen()->availableSize()) : wanted);
    QCoro::Task<int> finishing = openUntilFinished(dialog);
    co_await std::move(finishing);
}

} // namespace brevanta
