/*
 * Draws the update card from DesktopUpdatesCardModel and sends clicks back to it. The card keeps
 * no update state of its own: a changed signal from the model runs rebuild, and build lays
 * everything out again from what the model then says. A click starts a step in the model, whose
 * progress and outcome come back through that signal.
 */
#include "app/studio/updates/desktop_updates_card.h"

#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/design/kit/wrapping_row.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

DesktopUpdatesCard::DesktopUpdatesCard(std::unique_ptr<DesktopUpdatesCardModel> model, QWidget *parent)
    : RebuiltCard(parent)
    , m_model(std::move(model))
{
    connect(m_model.get(), &DesktopUpdatesCardModel::changed, this, &DesktopUpdatesCard::rebuild);
    // Runs in the constructor's body because build reads m_model, which is set by then.
    rebuild();
}

void DesktopUpdatesCard::build(QVBoxLayout &content)
{
    DesktopUpdatesCardModel *model = m_model.get();
    content.addWidget(styledParagraph(DesktopUpdatesCardModel::title, "heading"));
    content.addWidget(styledParagraph(DesktopUpdatesCardModel::installedLine(), "muted"));
    content.addSpacing(4);
    content.addWidget(styledParagraph(model->status()));
    if (model->busy()) {
        auto *progress = new QProgressBar;
        // A range of 0 to 0 makes Qt draw a moving bar with no amount; the download's percentage
        // is in the status line.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        content.addWidget(progress);
    }
    // Its buttons go onto another line when the card is narrow.
    auto *row = new WrappingRow(8);
    QPushButton *check = styledButton(DesktopUpdatesCardModel::checkLabel, "outlined");
    check->setIcon(glyphIcon(Glyph::SystemUpdate, check));
    check->setEnabled(model->checkEnabled());
    connect(check, &QPushButton::clicked, check, [model] { model->checkStep(); });
    row->addWidget(check);
    if (model->offersSecondButton()) {
        QPushButton *second = styledButton(model->secondLabel(), "filled");
        second->setIcon(glyphIcon(Glyph::Download, second));
        second->setEnabled(model->secondEnabled());
        connect(second, &QPushButton::clicked, second, [model] { model->secondStep(); });
        row->addWidget(second);
    }
    content.addLayout(row);
    if (model->turnBlocks())
        content.addWidget(styledParagraph(DesktopUpdatesCardModel::turnNotice, "muted"));
}

} // namespace brevanta
