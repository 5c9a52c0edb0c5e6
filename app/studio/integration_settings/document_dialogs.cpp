/*
 * Builds two dialogs and returns them unopened, leaving it to the caller to show them and wait for
 * the result. One lists the differences of a comparison as pairs of old and new blocks, the other
 * asks for confirmation before a document is saved. Both put their lines into a column inside a
 * scroll area, so long text scrolls while the buttons below stay in view. The result code of the
 * dialog carries the answer.
 */
#include "app/studio/integration_settings/document_dialogs.h"

#include "app/common/json_members.h"
#include "app/design/kit/styled_widgets.h"
#include "app/integrations/document_locator_label.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// Text can be selected by mouse, so that the user can copy it out of a dialog.
QLabel *selectableLine(const QString &text, const char *role = nullptr)
{
    QLabel *label = styledParagraph(text, role);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The font is copied, changed and set again, because a label gives out its font only as a constant
// reference.
QLabel *boldLine(const QString &text)
{
    QLabel *label = selectableLine(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// One line per block: its locator label, ": " and its text.
void addBlocks(QVBoxLayout *layout, const Json &blocks)
{
    // A missing side of a change arrives as a null Json and simply adds no lines.
    if (!blocks.is_array())
        return;
    for (const Json &block : blocks) {
        layout->addWidget(selectableLine(documentLocatorLabel(jsonMemberText(block, "locator")) + QStringLiteral(": ")
                                         + jsonMemberText(block, "text")));
    }
}

// The scroll area takes ownership of the content, which then follows its width, so wrapped
// paragraphs fit without a fixed size.
QScrollArea *scrolling(QWidget *content)
{
    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

} // namespace

// The given parent owns the dialog. Nothing here deletes it on closing.
QDialog *documentComparisonDialog(const QString &title, const JsonArray &changes, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    auto *content = new QWidget;
    auto *lines = new QVBoxLayout(content);
    if (changes.empty())
        lines->addWidget(selectableLine(QStringLiteral("Текстовых отличий не найдено.")));
    // Both headings appear for every change, even when one side is empty: a pure insertion shows
    // "Было" with nothing under it, then "Стало" with the added blocks.
    for (const Json &change : changes) {
        lines->addWidget(boldLine(QStringLiteral("Было")));
        addBlocks(lines, change.value("before", Json()));
        lines->addWidget(boldLine(QStringLiteral("Стало")));
        addBlocks(lines, change.value("after", Json()));
    }
    // The stretch takes up spare height, so a short list stays at the top instead of spreading
    // over the area.
    lines->addStretch(1);
    QScrollArea *area = scrolling(content);
    area->setFixedSize(800, 500);

    QPushButton *close = styledButton(QStringLiteral("Закрыть"), "text");
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(selectableLine(title, "heading"));
    layout->addWidget(area);
    layout->addWidget(close, 0, Qt::AlignRight);
    return dialog;
}

QDialog *documentSaveDialog(const DocumentSaveConfirmation &confirmation, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(confirmation.title());
    auto *content = new QWidget;
    auto *lines = new QVBoxLayout(content);
    lines->addWidget(selectableLine(confirmation.destination));
    for (const QString &note : confirmation.notes())
        lines->addWidget(selectableLine(note, "muted"));
    // Either preview may be absent; its heading is then left out together with its text.
    if (confirmation.oldPreview) {
        lines->addWidget(boldLine(QStringLiteral("Исходный текст")));
        lines->addWidget(selectableLine(*confirmation.oldPreview));
    }
    if (confirmation.newPreview) {
        lines->addWidget(boldLine(QStringLiteral("Новый текст")));
        lines->addWidget(selectableLine(*confirmation.newPreview));
    }
    lines->addStretch(1);

    QPushButton *cancel = styledButton(QStringLiteral("Отмена"), "text");
    QPushButton *confirm = styledButton(confirmation.confirmLabel(), "filled");
    // Only the confirming button gives Accepted. Escape and the window's close button end in
    // Rejected, just like "Отмена", so closing the dialog never counts as consent.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(confirmation.title());
    heading->setProperty("role", QStringLiteral("heading"));
    layout->addWidget(heading);
    // The scroll area takes all spare height, which keeps the heading and the buttons visible
    // however long the previews are.
    layout->addWidget(scrolling(content), 1);
    layout->addLayout(buttons);
    dialog->setFixedWidth(760);
    dialog->resize(760, 480);
    return dialog;
}

} // namespace brevanta
