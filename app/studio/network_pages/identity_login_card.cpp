/*
 * Draws the sign-in methods from the model and supplies the password dialogs the model asks for.
 * Control runs both ways: buttons start the model's actions, and an action that needs a password
 * calls back into the card, waits for the dialog and continues with the typed answer. Whatever
 * changes in the model leads to a complete redraw, so the widgets hold no state of their own.
 */
#include "app/studio/network_pages/identity_login_card.h"

#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/styled_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

// The model gets the dialogs as callbacks and so needs no knowledge of widgets. Both capture this
// card, which owns the model.
IdentityLoginCard::IdentityLoginCard(NetworkLink &link, QWidget *parent)
    : RebuiltCard(parent)
    , m_model(link, [this] { return askLinkPassword(); }, [this](bool askCurrent) { return askPasswordChange(askCurrent); })
{
    connect(&m_model, &IdentityLoginCardModel::changed, this, &IdentityLoginCard::rebuild);
    // Draws the starting state, including anything that changed while the model was being
    // constructed, before the connection above existed.
    rebuild();
}

void IdentityLoginCard::build(QVBoxLayout &content)
{
    IdentityLoginCardModel &model = m_model;
    content.addWidget(styledParagraph(model.heading(), "heading"));
    auto addButton = [&content](const QString &label, const char *variant, bool enabled, auto pressed) {
        QPushButton *button = styledButton(label, variant);
        button->setEnabled(enabled);
        QObject::connect(button, &QPushButton::clicked, button, pressed);
        content.addWidget(button, 0, Qt::AlignLeft);
    };
    // The click handlers outlive this call, so they copy this pointer instead of holding
    // references to locals.
    IdentityLoginCardModel *target = &model;
    if (model.offersGoogle())
        addButton(model.googleLabel(), "filled", model.linkingEnabled(), [target] { target->begin(QStringLiteral("google")); });
    if (model.offersPasskey())
        addButton(model.passkeyLabel(), "outlined", model.linkingEnabled(), [target] { target->begin(QStringLiteral("passkey")); });
    if (model.showsGoogleNote())
        content.addWidget(styledParagraph(IdentityLoginCardModel::googleNote, "muted"));
    if (model.status())
        content.addWidget(styledParagraph(*model.status()));
    if (model.message())
        content.addWidget(styledParagraph(*model.message(), "error"));
    // Confirming a method again depends only on the flow being idle. Changing the password also
    // requires that the link does not block account changes, just like the two linking buttons
    // above.
    if (model.signedIn()) {
        if (model.offersGoogle())
            addButton(IdentityLoginCardModel::reconfirmGoogleLabel, "outlined", !model.flowBusy(),
                      [target] { target->reauthenticate(QStringLiteral("google")); });
        if (model.offersPasskey())
            addButton(IdentityLoginCardModel::reconfirmPasskeyLabel, "outlined", !model.flowBusy(),
                      [target] { target->reauthenticate(QStringLiteral("passkey")); });
        addButton(IdentityLoginCardModel::passwordChangeLabel, "outlined", model.linkingEnabled(),
                  [target] { target->passwordChange(); });
        if (const std::optional<QString> line = model.methodsLine())
            content.addWidget(styledParagraph(*line, "muted"));
    }
    // This row is drawn in every state, signed in or not. Idle, both buttons work; while a flow is
    // busy and waiting, only cancelling does; while it is busy without waiting, neither does.
    auto *row = new QHBoxLayout;
    QPushButton *resume = styledButton(IdentityLoginCardModel::resumeLabel, "text");
    resume->setEnabled(!model.flowBusy());
    connect(resume, &QPushButton::clicked, resume, [target] { target->resume(); });
    QPushButton *cancel = styledButton(IdentityLoginCardModel::cancelFlowLabel, "text");
    cancel->setEnabled(model.cancelEnabled());
    connect(cancel, &QPushButton::clicked, cancel, [target] { target->cancel(); });
    row->addWidget(resume);
    row->addWidget(cancel);
    row->addStretch();
    content.addLayout(row);
    if (model.flowBusy()) {
        auto *progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        content.addWidget(progress);
    }
    content.addWidget(styledParagraph(IdentityLoginCardModel::footnote, "muted"));
}

// No value means the dialog gave no answer, which makes the model drop the action. An empty string
// is an answer and is passed on. After the await only locals are used, so the coroutine does not
// reach into the card again.
QCoro::Task<std::optional<QString>> IdentityLoginCard::askLinkPassword()
{
    AskedForm form{IdentityLoginCardModel::linkDialogTitle,
                   {{IdentityLoginCardModel::linkDialogField, true}},
                   {},
                   IdentityLoginCardModel::cancelLabel,
                   IdentityLoginCardModel::linkDialogAccept};
    QCoro::Task<std::optional<QStringList>> asking = askFields(this, std::move(form));
    const std::optional<QStringList> answer = co_await std::move(asking);
    if (!answer)
        co_return std::nullopt;
    co_return answer->value(0);
}

// Answers come back by position, so the order in which the fields are added here must match the
// indexes read at the end.
QCoro::Task<std::optional<PasswordChangeAnswer>> IdentityLoginCard::askPasswordChange(bool askCurrent)
{
    AskedForm form{IdentityLoginCardModel::changeDialogTitle,
                   {},
                   IdentityLoginCardModel::changeNote,
                   IdentityLoginCardModel::cancelLabel,
                   IdentityLoginCardModel::changeAccept};
    if (askCurrent)
        form.fields.push_back({IdentityLoginCardModel::changeCurrentField, true});
    form.fields.push_back({IdentityLoginCardModel::changeNewField, true});
    form.fields.push_back({IdentityLoginCardModel::changeRepeatField, true});
    QCoro::Task<std::optional<QStringList>> asking = askFields(this, std::move(form));
    const std::optional<QStringList> answer = co_await std::move(asking);
    if (!answer)
        co_return std::nullopt;
    // With the current password asked, the answers are 0 current, 1 new, 2 repeated. Without it
    // they are 0 new, 1 repeated, and the current one stays empty. value() yields an empty string
    // for an index the list lacks.
    const int offset = askCurrent ? 1 : 0;
    co_return PasswordChangeAnswer{askCurrent ? answer->value(0) : QString(), answer->value(offset), answer->value(offset + 1)};
}

} // namespace brevanta
