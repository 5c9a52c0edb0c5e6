/*
 * Builds a scrolling page with this computer's permissions and a microphone test, and opens it on
 * request. The constructor lays out all widgets once; afterwards the model's change signal only
 * rewrites the failure line. Dictated text goes from the voice service through the button into an
 * adapter around the page's own text field. The button works over both the adapter and the model's
 * service, so it must be destroyed before them.
 */
#include "app/studio/network_pages/local_device_access_page.h"

#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/network/desktop_voice_service.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/local_resource_settings.h"
#include "app/studio/device_resources/voice_input_button.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brevanta {

LocalDeviceAccessPage::LocalDeviceAccessPage(NetworkLink &link, QWidget *parent)
    : QWidget(parent)
    , m_model(link)
{
    using Model = LocalDeviceAccessModel;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(12);
    scroll->setWidget(body);

    column->addWidget(styledParagraph(Model::intro));
    // Which of the two is shown is settled when the page is made; it does not follow the link.
    if (m_model.offersResourceSettings())
        column->addWidget(new LocalResourceSettings(deviceResources(link)));
    else
        column->addWidget(styledParagraph(Model::confirmedComputerText, "muted"));
    auto *divider = new QFrame;
    divider->setProperty("variant", QStringLiteral("divider"));
    column->addWidget(divider);

    auto *heading = new QHBoxLayout;
    heading->addWidget(new GlyphLabel(Glyph::Microphone, 28), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    QLabel *microphone = styledParagraph(Model::microphoneTitle);
    microphone->setStyleSheet(QStringLiteral("font-weight: 600;"));
    texts->addWidget(microphone);
    texts->addWidget(styledParagraph(Model::microphoneSubtitle, "muted"));
    heading->addLayout(texts, 1);
    column->addLayout(heading);

    m_testText = new QPlainTextEdit;
    m_testText->setAccessibleName(Model::testTextLabel);
    m_testText->setPlaceholderText(Model::testTextLabel);
    m_testText->setFrameShape(QFrame::StyledPanel);
    // The field's height follows its font. With a line spacing of 20 pixels it may be from 2 * 20
    // + 16 = 56 to 6 * 20 + 16 = 136 pixels high, and longer text scrolls inside it.
    const int lineHeight = QFontMetrics(m_testText->font()).lineSpacing();
    m_testText->setMinimumHeight(2 * lineHeight + 16);
    m_testText->setMaximumHeight(6 * lineHeight + 16);
    // The adapter must exist before the button, which takes it by reference. The page owns it
    // directly, while the widgets belong to their Qt parents.
    m_field = std::make_unique<PlainTextDictationField>(m_testText);
    VoiceInputButton::Options options;
    options.enabled = true;
    options.compact = false;
    m_dictation = new VoiceInputButton(*m_field, m_model.voice(), options, link.clock());
    column->addWidget(m_dictation);
    column->addWidget(styledParagraph(Model::testTextLabel, "muted"));
    column->addWidget(m_testText);

    QPushButton *settings = styledButton(Model::soundSettingsLabel, "outlined");
    settings->setIcon(glyphIcon(Glyph::Settings, settings));
    LocalDeviceAccessModel *model = &m_model;
    connect(settings, &QPushButton::clicked, this, [model] { model->soundSettings(); });
    column->addWidget(settings, 0, Qt::AlignLeft);
    m_failure = styledParagraph(QString(), "error");
    m_failure->hide();
    column->addWidget(m_failure);
    column->addStretch();
    connect(&m_model, &LocalDeviceAccessModel::changed, this, &LocalDeviceAccessPage::showFailure);
}

// Members are destroyed right after this body, but child widgets only later, in the QWidget
// destructor. Left to its parent, the button would outlive the adapter and the model it works
// over. The destructor is defined here because the header only declares the adapter's type, and
// destroying a unique_ptr needs the full one.
LocalDeviceAccessPage::~LocalDeviceAccessPage()
{
    // The dictation button goes first: it cancels a recording still running over the service.
    delete m_dictation;
    m_dictation = nullptr;
}

// An empty failure text hides the label, so the line takes no room in the column.
void LocalDeviceAccessPage::showFailure()
{
    m_failure->setText(m_model.failure());
    m_failure->setVisible(!m_model.failure().isEmpty());
}

void openLocalDeviceAccess(QWidget *from, NetworkLink &link)
{
    PageStack::open(from, new LocalDeviceAccessPage(link), LocalDeviceAccessPage::title, QSize(720, 640));
}

} // namespace brevanta
