/*
 * Builds the AMT form once and then keeps it in step with its model. Typed text, the picked
 * computer and the save click go to the model through signals, and the model's changed signal
 * comes back to redraw(). Address, fingerprint and user are read from the model only while the
 * page is built, since after that the fields feed the model. The password is also copied back on
 * redraw, because the model empties it after a save attempt.
 */
#include "app/studio/wake_pages/local_amt_settings.h"

#include "app/design/kit/styled_widgets.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/wake_pages/local_amt_settings_model.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace brevanta {

namespace {

using resource_widgets::plainLine;
using resource_widgets::scrollInto;

// Wide enough for a 64-digit fingerprint in full.
constexpr int formWidth = 680;

} // namespace

// The model is made without a parent here; the constructor below adopts it.
LocalAMTSettings::LocalAMTSettings(NetworkLink &link, QWidget *parent)
    : LocalAMTSettings(new LocalAMTSettingsModel(link), parent)
{
}

LocalAMTSettings::LocalAMTSettings(LocalAMTSettingsModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_computer(new QComboBox)
    , m_save(styledButton(LocalAMTSettingsModel::saveLabel, "filled"))
    , m_message(plainLine(QString()))
    , m_changed(plainLine(LocalAMTSettingsModel::accountChanged, "error"))
    , m_column(new QVBoxLayout)
{
    // From here the page owns the model, and Qt deletes it along with the page's other children.
    m_model->setParent(this);
    setObjectName(QStringLiteral("local-amt-settings"));
    m_computer->setObjectName(QStringLiteral("amt-computer"));
    m_save->setObjectName(QStringLiteral("amt-save"));
    m_message->setObjectName(QStringLiteral("amt-message"));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_changed->setObjectName(QStringLiteral("amt-account-changed"));

    auto *content = new QWidget;
    content->setMaximumWidth(formWidth);
    // Widgets placed in this layout become children of content, which gives an owner to those
    // created without one in the initializer list.
    content->setLayout(m_column);
    m_column->setContentsMargins(24, 20, 24, 20);
    m_column->setSpacing(8);
    m_column->addWidget(plainLine(LocalAMTSettingsModel::title, "heading"));
    m_column->addWidget(plainLine(LocalAMTSettingsModel::intro, "muted"));
    m_column->addSpacing(8);
    m_column->addWidget(plainLine(LocalAMTSettingsModel::computerLabel));
    m_column->addWidget(m_computer);
    // addField() appends to m_column, so the order of these calls is the order on the page.
    m_endpoint = addField(LocalAMTSettingsModel::endpointLabel, "amt-endpoint");
    m_endpoint->setPlaceholderText(LocalAMTSettingsModel::endpointHint);
    m_fingerprint = addField(LocalAMTSettingsModel::fingerprintLabel, "amt-fingerprint");
    m_user = addField(LocalAMTSettingsModel::userLabel, "amt-user");
    m_password = addField(LocalAMTSettingsModel::passwordLabel, "amt-password");
    setTextHidden(*m_password, true);
    // The hint is added to the present ones, so those set in addField() stay in force.
    m_password->setInputMethodHints(m_password->inputMethodHints() | Qt::ImhSensitiveData);
    // The password is not filled in here: the redraw() at the end copies it.
    m_endpoint->setText(m_model->endpoint());
    m_fingerprint->setText(m_model->fingerprint());
    m_user->setText(m_model->user());
    m_column->addSpacing(8);
    auto *actions = new QHBoxLayout;
    actions->addWidget(m_save);
    actions->addStretch();
    m_column->addLayout(actions);
    m_column->addWidget(m_message);
    m_column->addWidget(m_changed);
    m_column->addStretch();

    auto *holder = new QWidget;
    auto *centred = new QHBoxLayout(holder);
    centred->setContentsMargins(0, 0, 0, 0);
    // Stretched up to its maximum width, not aligned: an aligned form keeps its narrow hint width
    // and loses the height its wrapped lines need.
    centred->addWidget(content, 1);
    centred->addStretch();
    scrollInto(this, holder);

    // textEdited reports only the user's edits, so a setText() from redraw() does not come back to
    // the model as input.
    connect(m_endpoint, &QLineEdit::textEdited, m_model, &LocalAMTSettingsModel::setEndpoint);
    connect(m_fingerprint, &QLineEdit::textEdited, m_model, &LocalAMTSettingsModel::setFingerprint);
    connect(m_user, &QLineEdit::textEdited, m_model, &LocalAMTSettingsModel::setUser);
    connect(m_password, &QLineEdit::textEdited, m_model, &LocalAMTSettingsModel::setPassword);
    // activated fires only when the user picks an entry, and the entry's data is the device id
    // that redraw() stored with the name.
    connect(m_computer, &QComboBox::activated, m_model, [this](int index) {
        m_model->choose(m_computer->itemData(index).toString());
    });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited, and save() reports its outcome through changed.
    connect(m_save, &QPushButton::clicked, m_model, [this] { m_model->save(); });
    connect(m_model, &LocalAMTSettingsModel::changed, this, &LocalAMTSettings::redraw);
    redraw();
}

QLineEdit *LocalAMTSettings::addField(const QString &label, const char *name)
{
    auto *field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_column->addWidget(plainLine(label));
    m_column->addWidget(field);
    return field;
}

void LocalAMTSettings::redraw()
{
    const bool valid = m_model->valid();
    const bool editable = valid && !m_model->busy();
    {
        // Clearing and refilling move the current index, and the blocker keeps those steps from
        // being signalled as changes.
        const QSignalBlocker quiet(m_computer);
        m_computer->clear();
        for (const LocalAMTSettingsModel::Choice &choice : m_model->choices())
            m_computer->addItem(choice.name, choice.id);
        const std::optional<QString> chosen = m_model->chosen();
        // Adding the first item to an empty box selects it, so the index is set explicitly: -1
        // leaves the box blank when the model has no valid choice.
        m_computer->setCurrentIndex(chosen ? m_computer->findData(*chosen) : -1);
    }
    m_computer->setEnabled(editable);
    for (QLineEdit *field : {m_endpoint, m_fingerprint, m_user, m_password})
        field->setEnabled(editable);
    // Setting equal text would still move the cursor to the end while the user types in the
    // middle, so the field is written only when it differs.
    if (m_password->text() != m_model->password())
        m_password->setText(m_model->password());
    m_save->setText(m_model->busy() ? LocalAMTSettingsModel::savingLabel : LocalAMTSettingsModel::saveLabel);
    // This is stricter than editable: a computer must be chosen too, so the fields can be open
    // while the button is not.
    m_save->setEnabled(m_model->savable());
    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
    m_changed->setVisible(!valid);
}

} // namespace brevanta
