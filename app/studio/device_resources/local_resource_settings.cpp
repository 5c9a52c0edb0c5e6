/*
 * Builds a settings card once and then keeps it in step with its model. Presses go to the model,
 * and its changed() signal leads back to redraw(), which copies the busy state, switch, message
 * and folders into the widgets. The widgets hold no settings of their own, so whatever the model
 * reports replaces what they show. The settings are first read when the card is first shown.
 */
#include "app/studio/device_resources/local_resource_settings.h"

#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/device_resources/local_resource_settings_model.h"
#include "app/studio/device_resources/resource_widgets.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace brevanta {

namespace {

using resource_widgets::iconButton;
using resource_widgets::plainLine;

// Builds one folder row for the current busy state. Nothing updates a row later; redraw() replaces
// it.
QWidget *rootRow(const LocalResourceSettingsModel::Root &root, bool busy, LocalResourceSettingsModel *model)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("granted-folder"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    layout->addWidget(new GlyphLabel(Glyph::SharedFolder, 22), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLine(root.name));
    texts->addWidget(plainLine(root.path, "muted"));
    layout->addLayout(texts, 1);
    QToolButton *close = iconButton(Glyph::Close, LocalResourceSettingsModel::removeTooltip, "granted-folder-close");
    close->setEnabled(!busy);
    // Copied for the click handler, because `root` belongs to a temporary list that is gone once
    // redraw() returns.
    const QString path = root.path;
    QObject::connect(close, &QToolButton::clicked, model, [model, path] { model->removeRoot(path); });
    layout->addWidget(close, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

LocalResourceSettings::LocalResourceSettings(DeviceResources resources, QWidget *parent)
    : QWidget(parent)
    , m_model(new LocalResourceSettingsModel(std::move(resources), this))
    , m_bar(new QProgressBar)
    , m_voice(styledSwitch(LocalResourceSettingsModel::voiceLabel))
    , m_roots(new QVBoxLayout)
    , m_allow(styledButton(LocalResourceSettingsModel::allowLabel, "outlined"))
    , m_message(plainLine(QString(), "error"))
{
    setObjectName(QStringLiteral("local-resource-settings"));
    // An empty range makes Qt show a moving busy indicator, as a change reports no amount of
    // progress.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(4);
    m_voice->setObjectName(QStringLiteral("voice-messages-switch"));
    m_allow->setObjectName(QStringLiteral("allow-folder"));
    m_allow->setIcon(glyphIcon(Glyph::NewFolder, m_allow));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *card = new QFrame;
    card->setProperty("variant", QStringLiteral("card"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    column->addWidget(m_bar);
    column->addWidget(plainLine(LocalResourceSettingsModel::heading, "heading"));
    column->addWidget(plainLine(LocalResourceSettingsModel::headingSubtitle, "muted"));
    column->addWidget(subtitledToggle(m_voice, plainLine(LocalResourceSettingsModel::voiceSubtitle, "muted")));
    m_roots->setContentsMargins(0, 0, 0, 0);
    m_roots->setSpacing(0);
    column->addLayout(m_roots);
    auto *actions = new QHBoxLayout;
    actions->addWidget(m_allow);
    actions->addStretch();
    column->addLayout(actions);
    column->addWidget(m_message);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    // clicked() is emitted for a user's press but not for setChecked(), so redraw() can set the
    // switch without starting another save.
    connect(m_voice, &QCheckBox::clicked, m_model, [this](bool on) { m_model->setVoiceMessages(on); });
    connect(m_allow, &QPushButton::clicked, m_model, [this] { m_model->allowFolder(); });
    connect(m_model, &LocalResourceSettingsModel::changed, this, &LocalResourceSettings::redraw);
    redraw();
}

void LocalResourceSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // exchange() returns the old flag: false at the first show, which reads the settings, and true
    // at later ones, which do not.
    if (!std::exchange(m_read, true))
        m_model->refresh();
}

void LocalResourceSettings::redraw()
{
    const bool busy = m_model->busy();
    m_bar->setVisible(busy);
    // Follows the model, not the press: switching on makes change() signal while the old value is
    // still held, so the switch goes back to off, disabled, and turns on once the saved settings
    // are read. After a failed save it stays off.
    m_voice->setChecked(m_model->voiceMessages());
    m_voice->setEnabled(!busy);
    m_allow->setEnabled(!busy);
    m_message->setVisible(m_model->message().has_value());
    m_message->setText(m_model->message().value_or(QString()));
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The widget needs deleteLater(): a press on a row's close button reaches this loop through
    // removeRoot() and changed() while that button is still emitting clicked().
    while (QLayoutItem *item = m_roots->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const LocalResourceSettingsModel::Root &root : m_model->roots())
        m_roots->addWidget(rootRow(root, busy, m_model));
}

} // namespace brevanta
