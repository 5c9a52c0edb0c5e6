/*
 * Builds the three course dialogs: one shows the progress as JSON and copies it, one replaces the
 * progress with pasted JSON, and one lists the library entries as collapsible cards. Each
 * constructor hands its dialog to scrollingBody(), which installs the outer layout and returns the
 * column that the constructor then fills. The captions come from KelvaroShellModel, and an import
 * goes through its importProgress(), whose optional string is the error to show. All three delete
 * themselves on closing, so a caller must not use a plain pointer to one after that.
 */
#include "app/course/course_dialogs.h"

#include "app/common/characters.h"
#include "app/course/content_card.h"
#include "app/course/course_widgets.h"
#include "app/course/kelvaro_shell_model.h"
#include "app/design/kit/design_components.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr int transferWidth = 620;
constexpr int libraryWidth = 760;
constexpr std::chrono::seconds noticeTime{4};

// The button has no parent yet; it gets one when the layout that holds it is attached to a dialog.
QPushButton *button(const QString &text, const char *variant)
{
    auto *pushButton = new QPushButton(text);
    pushButton->setProperty("variant", variant);
    return pushButton;
}

// The dialog's body in a scrolling area above a row of buttons.
QVBoxLayout *scrollingBody(QDialog *dialog, QHBoxLayout *buttons)
{
    // Installs the dialog's only top-level layout, so it may run once per dialog. The returned
    // column belongs to the scrolled body, while the button row sits outside the scroll area and
    // stays in view however long the body grows. A null row leaves the buttons out.
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 12);
    layout->setSpacing(12);
    auto *scroll = new QScrollArea;
    // The body follows the width of the viewport, which lets wrapped labels break at the dialog's
    // edge instead of widening the page.
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 16);
    outer->addWidget(scroll, 1);
    if (buttons) {
        buttons->setContentsMargins(24, 0, 24, 0);
        outer->addLayout(buttons);
    }
    return layout;
}

} // namespace

ExportDialog::ExportDialog(const QString &json, Clock &clock, QWidget *parent)
    : QDialog(parent)
    , m_json(json)
    , m_clock(clock)
    , m_copied(plainLabel(KelvaroShellModel::copiedNotice))
{
    setWindowTitle(KelvaroShellModel::exportTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(transferWidth, 560);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_copied, 1);
    // An explicitly hidden child stays hidden when the dialog itself is shown, so the notice first
    // appears in copyJson().
    m_copied->hide();
    QPushButton *close = button(KelvaroShellModel::closeLabel, "text");
    QPushButton *copy = button(KelvaroShellModel::copyJsonLabel, "filled");
    buttons->addWidget(close);
    buttons->addWidget(copy);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(copy, &QPushButton::clicked, this, &ExportDialog::copyJson);
    QVBoxLayout *body = scrollingBody(this, buttons);
    body->addWidget(new SectionTitle(KelvaroShellModel::exportTitle));
    body->addWidget(plainLabel(KelvaroShellModel::exportText));
    // plainLabel() fixes the format to plain text, so angle brackets inside the JSON show as they
    // are and are not taken for markup.
    QLabel *text = plainLabel(m_json);
    text->setFont(sizedFont(QFont(QStringLiteral("monospace")), 12));
    // A label's text cannot be selected by default; these flags allow copying a part by hand
    // beside the copy button.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->addWidget(text);
    body->addStretch(1);
}

void ExportDialog::copyJson()
{
    // Copies the string given at construction, so progress made while the dialog is open does not
    // appear in it.
    QApplication::clipboard()->setText(m_json);
    m_copied->show();
    // The member keeps the timer beyond this call. Another copy overwrites it with a fresh one,
    // which gets the full notice time.
    m_copiedTimer = m_clock.startTimer(noticeTime, true);
    connect(m_copiedTimer.get(), &Timer::timeout, m_copied, &QWidget::hide);
}

ImportDialog::ImportDialog(KelvaroShellModel &model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_field(new QPlainTextEdit)
    , m_counter(plainLabel(QString()))
    , m_error(plainLabel(QString()))
{
    setWindowTitle(KelvaroShellModel::importTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(transferWidth, 520);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = button(KelvaroShellModel::cancelLabel, "text");
    QPushButton *replace = button(KelvaroShellModel::replaceLabel, "filled");
    buttons->addWidget(cancel);
    buttons->addWidget(replace);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(replace, &QPushButton::clicked, this, &ImportDialog::replaceProgress);
    QVBoxLayout *body = scrollingBody(this, buttons);
    body->addWidget(new SectionTitle(KelvaroShellModel::importTitle));
    body->addWidget(plainLabel(KelvaroShellModel::importText));
    body->addWidget(plainLabel(KelvaroShellModel::importFieldLabel));
    const int line = m_field->fontMetrics().lineSpacing();
    // The field is kept between 5 and 12 lines of text plus 24 pixels: with a line spacing of 16
    // that is 104 to 216 pixels.
    m_field->setMinimumHeight(5 * line + 24);
    m_field->setMaximumHeight(12 * line + 24);
    connect(m_field, &QPlainTextEdit::textChanged, this, &ImportDialog::limitField);
    body->addWidget(m_field);
    m_counter->setAlignment(Qt::AlignRight);
    m_counter->setProperty("role", "muted");
    body->addWidget(m_counter);
    m_error->setProperty("role", "error");
    m_error->hide();
    body->addWidget(m_error);
    body->addStretch(1);
    // The empty field has not emitted a change yet, so this call writes the counter's first value.
    limitField();
}

// Runs on every change of the field, cuts the text at importLimit and then updates the counter.
// The cut and the counter both measure with the character helpers, so a trimmed text shows exactly
// the limit.
void ImportDialog::limitField()
{
    QString text = m_field->toPlainText();
    if (characterCount(text) > KelvaroShellModel::importLimit) {
        text = leftCharacters(text, KelvaroShellModel::importLimit);
        // Without the blocker, setPlainText() would emit textChanged and enter this method again
        // from within itself.
        const QSignalBlocker blocker(m_field);
        m_field->setPlainText(text);
        // setPlainText() puts the cursor at the start, so it is moved back to the end, where
        // typing can go on.
        m_field->moveCursor(QTextCursor::End);
    }
    m_counter->setText(QStringLiteral("%1 / %2").arg(characterCount(text)).arg(KelvaroShellModel::importLimit));
}

void ImportDialog::replaceProgress()
{
    // A returned string means the import failed: the dialog stays open with the pasted text intact
    // for correcting. Only an empty optional leads to accept().
    if (std::optional<QString> error = m_model.importProgress(m_field->toPlainText())) {
        m_error->setText(*error);
        m_error->show();
        return;
    }
    accept();
}

LibraryDialog::LibraryDialog(const KelvaroShellModel &model, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(KelvaroShellModel::libraryTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(libraryWidth, 620);
    setMaximumWidth(libraryWidth);
    // No button row here, as the close button sits in the heading and scrolls with it.
    QVBoxLayout *body = scrollingBody(this, nullptr);
    auto *heading = new QHBoxLayout;
    heading->addWidget(new SectionTitle(KelvaroShellModel::libraryHeading), 1);
    auto *close = new QPushButton;
    close->setProperty("variant", "text");
    close->setIcon(glyphIcon(Glyph::Close, close));
    close->setToolTip(KelvaroShellModel::closeLabel);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    heading->addWidget(close, 0, Qt::AlignTop);
    body->addLayout(heading);
    for (const JsonObject &entry : model.libraryEntries()) {
        // Each entry must have a "title" that is a string; at() and get() throw otherwise.
        const QString title = QString::fromStdString(entry.at("title").get<std::string>());
        body->addWidget(new CollapsibleEntry(title, new ContentCard(entry)));
    }
    body->addStretch(1);
}

} // namespace brevanta
