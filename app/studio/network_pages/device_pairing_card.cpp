/*
 * Draws the pairing model as a card and draws it anew whenever the model signals a change. The
 * model decides at each build whether the card offers an invitation with its QR code or the
 * pasting, checking and cancelling of a link. Presses go to the model, directly or through a
 * dialog, and their effect reaches the screen through the changed signal and another build. Two
 * things outlive a build: whether the card was shown before and which message it drew last.
 */
#include "app/studio/network_pages/device_pairing_card.h"

#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/device_glyphs.h"
#include "app/design/kit/into_view.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/design/kit/wrapping_row.h"
#include "app/studio/network_pages/pairing_qr.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <type_traits>

namespace brevanta {

DevicePairingCard::DevicePairingCard(NetworkLink &link, QWidget *parent)
    : RebuiltCard(parent)
    , m_model(link)
{
    // Connected before the first drawing, so no change after that drawing is missed.
    connect(&m_model, &PairingCardModel::changed, this, &DevicePairingCard::rebuild);
    rebuild();
}

void DevicePairingCard::showEvent(QShowEvent *event)
{
    RebuiltCard::showEvent(event);
    // Qt sends a show event each time the card reappears, for example on return to its page, but
    // the model is told of the first one only. The flag is set before the call, so a show event
    // arriving during shown() would not repeat it.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    m_model.shown();
}

void DevicePairingCard::build(QVBoxLayout &content)
{
    PairingCardModel *model = &m_model;
    content.addWidget(styledParagraph(m_model.title(), "heading"));
    content.addWidget(styledParagraph(m_model.explanation()));
    if (m_model.showsUntrustedWarning()) {
        QLabel *warning = styledParagraph(PairingCardModel::untrustedWarning);
        warning->setStyleSheet(QStringLiteral("color: #e65100;"));
        content.addWidget(warning);
    }

    auto *buttons = new QWidget;
    auto *row = new WrappingRow(8, buttons);
    // The type of `glyph` picks the icon function at compile time, so both glyph families share
    // one helper. `buttons` is the context of the connection, which therefore ends with this row
    // when a later build replaces it.
    const auto add = [buttons, row](const QString &label, const char *variant, bool enabled, auto action, auto glyph) {
        QPushButton *button = styledButton(label, variant);
        if constexpr (std::is_same_v<decltype(glyph), DeviceGlyph>)
            button->setIcon(deviceGlyphIcon(glyph, button));
        else
            button->setIcon(glyphIcon(glyph, button));
        button->setEnabled(enabled);
        QObject::connect(button, &QPushButton::clicked, buttons, action);
        row->addWidget(button);
    };
    if (m_model.computer()) {
        add(PairingCardModel::inviteLabel, "filled", m_model.inviteEnabled(), [model] { model->invite(); }, DeviceGlyph::QrCode);
        // Enlarging and copying need a link to work on, so these buttons exist only while there is
        // one, whereas the invite button stays and is merely disabled.
        if (m_model.pairingLink()) {
            add(PairingCardModel::enlargeLabel, "outlined", true, [this] { showEnlarged(); }, DeviceGlyph::ZoomIn);
            add(PairingCardModel::copyLabel, "outlined", true, [model] { model->copyLink(); }, Glyph::Copy);
        }
    } else {
        add(PairingCardModel::pasteLabel, "filled", m_model.pasteEnabled(), [this] { askForLink(); }, Glyph::Link);
        add(PairingCardModel::checkLabel, "outlined", m_model.checkEnabled(), [model] { model->check(); }, Glyph::Refresh);
        add(PairingCardModel::cancelLabel, "text", m_model.cancelEnabled(), [model] { model->cancel(); }, Glyph::Close);
    }
    content.addWidget(buttons);

    if (m_model.pairingLink()) {
        auto *code = new PairingQr(*m_model.pairingLink(), PairingCardModel::cardCodeSize);
        connect(code, &PairingQr::clicked, this, [this] { showEnlarged(); });
        content.addWidget(code, 0, Qt::AlignLeft);
        content.addWidget(styledParagraph(PairingCardModel::codeWarning, "muted"));
    }
    if (const std::optional<QString> runtime = m_model.runtimeMessage())
        content.addWidget(styledParagraph(*runtime, "muted"));
    if (m_model.message()) {
        QLabel *message = styledParagraph(*m_model.message());
        content.addWidget(message);
        // A new message may land under the code, below the view: it is brought into view.
        if (m_model.message() != m_shownMessage)
            bringIntoView(message);
    }
    // Stored after the comparison above and also when there is no message. A text drawn twice in a
    // row scrolls the page once; if it was cleared between two builds, its return counts as new
    // and scrolls again.
    m_shownMessage = m_model.message();
    if (m_model.busy()) {
        auto *progress = new QProgressBar;
        // An equal minimum and maximum of 0 makes Qt show a moving bar without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        content.addWidget(progress);
    }
}

void DevicePairingCard::showEnlarged()
{
    // Callers need not check for a link first: without one there is nothing to draw and no dialog
    // opens.
    if (!m_model.pairingLink())
        return;
    auto *column = new QWidget;
    // Limits the hint to the width of the code above it.
    column->setMaximumWidth(PairingCardModel::enlargedCodeSize);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PairingQr(*m_model.pairingLink(), PairingCardModel::enlargedCodeSize), 0, Qt::AlignHCenter);
    layout->addWidget(styledParagraph(PairingCardModel::enlargedHint, "muted"));
    showContent(this, PairingCardModel::enlargedTitle, column, PairingCardModel::closeLabel);
}

void DevicePairingCard::askForLink()
{
    if (!m_model.pasteEnabled())
        return;
    const QPointer<DevicePairingCard> self(this);
    // The card is passed as a parameter because parameters are copied into the coroutine's frame,
    // while captures would die with this temporary lambda at the end of the statement. The
    // returned task is dropped; the coroutine goes on by itself.
    [](QPointer<DevicePairingCard> card) -> QCoro::Task<> {
        AskedForm form{PairingCardModel::pasteTitle,
                       {AskedField{PairingCardModel::pasteFieldLabel}},
                       {},
                       PairingCardModel::pasteCancelLabel,
                       PairingCardModel::pasteConfirmLabel};
        QCoro::Task<std::optional<QStringList>> asking = askFields(card, std::move(form));
        const std::optional<QStringList> typed = co_await std::move(asking);
        // The dialog may outlast the card, so the pointer is tested before the model is touched. A
        // dialog without an answer ends here too, and the check for an empty list protects
        // front().
        if (!card || !typed || typed->isEmpty())
            co_return;
        QCoro::Task<> receiving = card->m_model.receive(typed->front());
        co_await std::move(receiving);
    }(self);
}

} // namespace brevanta
