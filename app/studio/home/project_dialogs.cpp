/*
 * Puts three questions to the user and hands the answers back through coroutines: a name for a new
 * project, the path of an existing folder, and a yes or no before a source chat is opened. The
 * name has its own dialog class, while the other two fill in the shared ask dialogs. A cancelled
 * name or folder question comes back as no value, and a cancelled confirmation as a plain bool.
 * Callers should keep "no value" apart from an empty path, which askProjectFolder can return.
 */
#include "app/studio/home/project_dialogs.h"

#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/character_limit.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/home/project_sidebar_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace brevanta {

ProjectNameDialog::ProjectNameDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("project-name-dialog"));
    setWindowTitle(title);
    setMinimumWidth(420);
    auto *column = new QVBoxLayout(this);
    column->addWidget(styledParagraph(title, "heading"));
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("project-name"));
    m_field->setPlaceholderText(QStringLiteral("Например: расписание моей команды"));
    m_field->setAccessibleName(title);
    // The limit counts UTF-16 units because QString::size(), shown by the counter below, does too.
    // A character outside the basic plane, such as an emoji, takes two of the 80 in both places.
    limitCharacters(*m_field, longestName, LimitCounts::Utf16Units);
    column->addWidget(m_field);
    m_counter = new QLabel;
    m_counter->setObjectName(QStringLiteral("project-name-counter"));
    m_counter->setAlignment(Qt::AlignRight);
    column->addWidget(m_counter);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = styledButton(QStringLiteral("Отмена"), "text");
    m_create = styledButton(QStringLiteral("Создать проект"), "filled");
    m_create->setObjectName(QStringLiteral("create-project"));
    m_create->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_create);
    column->addLayout(buttons);
    auto count = [this] { m_counter->setText(QStringLiteral("%1/%2").arg(m_field->text().size()).arg(longestName)); };
    // textChanged has not fired yet, so the first call is made by hand and the label starts at
    // "0/80".
    count();
    connect(m_field, &QLineEdit::textChanged, this, count);
    connect(m_field, &QLineEdit::returnPressed, this, &ProjectNameDialog::create);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &ProjectNameDialog::create);
    m_field->setFocus();
}

void ProjectNameDialog::create()
{

    // Typing "  план  " closes the dialog with "план"; typing three spaces returns here, leaving
    // the dialog open and m_name unset.
    const std::optional<QString> name = ProjectSidebarModel::acceptedName(m_field->text());
    if (!name)
        return;
    // Stored before accept(), which emits accepted synchronously: askProjectName copies name() in
    // that signal's handler.
    m_name = name;
    accept();
}

QCoro::Task<std::optional<QString>> askProjectName(QWidget *parent)
{
    auto *dialog = new ProjectNameDialog(parent);
    // Taken on acceptance: the dialog may be gone, with its owner, before the wait resumes.
    auto name = std::make_shared<std::optional<QString>>();
    // Connected before the dialog opens. On cancel the handler does not run, so the shared value
    // stays empty and the caller gets none.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, name] { *name = dialog->name(); });
    QCoro::Task<int> finishing = openUntilFinished(dialog);
    dialog->field()->setFocus();
    co_await std::move(finishing);
    co_return *name;
}

QCoro::Task<std::optional<QString>> askProjectFolder(QWidget *parent)
{
    AskedForm form;
    form.title = QStringLiteral("Подключить существующий проект");
    form.fields.push_back(AskedField{QStringLiteral("Полный путь к папке на компьютере")});
    form.cancelLabel = QStringLiteral("Отмена");
    form.acceptLabel = QStringLiteral("Подключить");
    QCoro::Task<std::optional<QStringList>> asking = askFields(parent, std::move(form));
    const std::optional<QStringList> typed = co_await std::move(asking);
    // The form has one field, so first() is the path. A path of only spaces passes this check and
    // comes back as an empty string.
    if (!typed || typed->isEmpty())
        co_return std::nullopt;
    co_return typed->first().trimmed();
}

QCoro::Task<bool> confirmSourceChat(QWidget *parent, QString directory)
{
    QCoro::Task<bool> asking = askYesNo(parent, QStringLiteral("Открыть исходный чат?"),
                                        QStringLiteral("Kelvaro продолжит прежний разговор и сможет работать в папке:\n") + directory,
                                        QStringLiteral("Отмена"), QStringLiteral("Открыть чат"));
    const bool open = co_await std::move(asking);
    co_return open;
}

} // namespace brevanta
