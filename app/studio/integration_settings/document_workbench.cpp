/*
 * Lays out the document workbench as a view over one model: a viewer with search and blocks, and a
 * tools pane with a calculation and the making of a new copy. User actions go straight to the
 * model, and its changed signal brings sync(), which writes the whole state back into the widgets.
 * The same two panes stand side by side in a wide window and become tabs in a narrow one. The
 * widget also serves as the model's dialogs, so the model asks it to show a comparison, confirm a
 * save or display a notice.
 */
#include "app/studio/integration_settings/document_workbench.h"

#include "app/common/json_members.h"
#include "app/common/russian_plural.h"
#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/integration_settings/document_block_list.h"
#include "app/studio/integration_settings/document_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>


#include <functional>

namespace brevanta {

namespace {

// A notice stays for six seconds after the latest call of showNotice().
constexpr int noticeMs = 6000;

// A multi-line field `lines` lines of text high.
QPlainTextEdit *textArea(const QString &placeholder, int lines)
{
    auto *area = new QPlainTextEdit;
    area->setPlaceholderText(placeholder);
    // The 24 extra pixels leave room for the frame and margins: at a line spacing of 16, eight
    // lines give 16 * 8 + 24 = 152 pixels.
    area->setFixedHeight(area->fontMetrics().lineSpacing() * lines + 24);
    return area;
}

QFrame *workbenchDivider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    return line;
}

// A choice among values, each shown by its label; `chosen` gets the value the user picks.
QComboBox *choiceBox(const std::vector<std::pair<QString, QString>> &entries, QObject *context,
                     std::function<void(const QString &)> chosen)
{
    auto *box = new QComboBox;
    for (const auto &[value, label] : entries)
        box->addItem(label, value);
    // activated comes only from a choice by the user, not from setCurrentIndex(), so sync() can
    // set the box without calling `chosen`. The value is read from the item data, which lets the
    // label differ from it.
    QObject::connect(box, &QComboBox::activated, context,
                     [box, chosen = std::move(chosen)](int index) { chosen(box->itemData(index).toString()); });
    return box;
}

// A column without margins of its own, for a section inside a padded pane.
QVBoxLayout *sectionColumn(QWidget *section)
{
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Writing a line edit moves its cursor to the end. Skipping equal text keeps the cursor in place
// while the user types in the middle and each edit comes back through sync().
void syncText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

// setPlainText() also drops the undo history and emits textChanged, which is passed to the model.
// The comparison therefore both protects editing and stops the field and the model from setting
// each other in turn.
void syncText(QPlainTextEdit *field, const QString &text)
{
    if (field->toPlainText() != text)
        field->setPlainText(text);
}

} // namespace

DocumentWorkbench::DocumentWorkbench(std::shared_ptr<DocumentServices> services, bool canAsk,
                                     DocumentWorkbenchModel::Ask onAsk, QWidget *parent)
    : QWidget(parent)
    , m_model(new DocumentWorkbenchModel(std::move(services), canAsk, std::move(onAsk), this))
{
    // The dialogs are set before start() at the end of the constructor, so they are in place for
    // whatever the model begins there.
    m_model->setDialogs(this);
    m_progress = new QProgressBar;
    // An empty range makes Qt show a moving busy indicator instead of a percentage.
    m_progress->setRange(0, 0);
    m_error = styledParagraph(QString(), "error");
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setContentsMargins(24, 8, 24, 0);
    // The viewer is built before the signals are connected, because this call creates m_blocks,
    // the receiver of blocksChanged. Both panes have no parent until arrangePanes() places them.
    m_viewer = buildViewer();
    m_tools = buildTools();
    m_sideBySide = new QWidget;
    auto *panes = new QHBoxLayout(m_sideBySide);
    panes->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget;
    m_body = new QStackedWidget;
    m_body->addWidget(m_sideBySide);
    m_body->addWidget(m_tabs);
    // Set, so that the side-by-side panes' own minimum never keeps the window from narrowing to tabs.
    m_body->setMinimumWidth(1);
    m_notice = styledParagraph(QString());
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->setContentsMargins(24, 8, 24, 12);
    m_notice->hide();
    // Single shot, so that the timer hides a notice once and then rests until the next one.
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, m_notice, &QLabel::hide);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());
    layout->addWidget(m_progress);
    layout->addWidget(m_error);
    layout->addWidget(m_body, 1);
    layout->addWidget(m_notice);

    connect(m_model, &DocumentWorkbenchModel::changed, this, &DocumentWorkbench::sync);
    connect(m_model, &DocumentWorkbenchModel::blocksChanged, m_blocks, &DocumentBlockList::refill);
    // This first placement goes by the width the widget has before resize(); a resize event later
    // moves the panes if the new width falls on the other side of panesWidth.
    arrangePanes();
    sync();
    resize(1280, 800);
    // Started last, when the signals are connected and every widget that sync() touches exists.
    m_model->start();
}

// The page shown in the stack is the only record of the current arrangement, so there is no flag
// to keep in step with it.
bool DocumentWorkbench::sideBySide() const
{
    return m_body->currentWidget() == m_sideBySide;
}

QWidget *DocumentWorkbench::buildTitleBar()
{
    auto *bar = new QFrame;
    bar->setProperty("variant", QStringLiteral("titlebar"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 12, 24, 12);
    layout->addWidget(styledParagraph(DocumentWorkbenchModel::title, "heading"), 1);
    m_open = styledButton(QStringLiteral("Открыть"), "text");
    m_open->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    connect(m_open, &QPushButton::clicked, m_model, &DocumentWorkbenchModel::open);
    layout->addWidget(m_open);
    m_refresh = new QToolButton;
    m_refresh->setIcon(glyphIcon(Glyph::Refresh, m_refresh));
    m_refresh->setToolTip(QStringLiteral("Обновить результаты"));
    m_refresh->setAutoRaise(true);
    connect(m_refresh, &QToolButton::clicked, m_model, &DocumentWorkbenchModel::refreshResults);
    layout->addWidget(m_refresh);
    return bar;
}

QWidget *DocumentWorkbench::buildViewer()
{
    auto *viewer = new QWidget;
    auto *layout = new QVBoxLayout(viewer);
    layout->setContentsMargins(24, 16, 24, 16);
    m_ocr = new QCheckBox(QStringLiteral("Распознавать сканы при открытии"));
    // toggled also fires when sync() changes the box, but the model then gets back the value it
    // already holds.
    connect(m_ocr, &QCheckBox::toggled, m_model, &DocumentWorkbenchModel::setOcrRequested);
    layout->addWidget(m_ocr);
    m_ocrNote = styledParagraph(QString(), "muted");
    layout->addWidget(m_ocrNote);
    // The hint and the document section share the same place with equal stretch; sync() shows
    // exactly one of them, depending on whether a document is open.
    m_empty = styledParagraph(QStringLiteral("Откройте документ для просмотра, поиска и расчётов."));
    m_empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_empty, 1);
    m_documentSection = buildDocumentSection();
    layout->addWidget(m_documentSection, 1);
    return viewer;
}

QWidget *DocumentWorkbench::buildDocumentSection()
{
    auto *section = new QWidget;
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 8, 0, 0);
    m_documentName = styledParagraph(QString(), "heading");
    layout->addWidget(m_documentName);
    layout->addWidget(styledParagraph(QStringLiteral("Текстовый предпросмотр. Рисунки и оформление смотрите в исходном приложении."), "muted"));
    m_wholeDocument = styledButton(QStringLiteral("Показать весь документ"), "text");
    connect(m_wholeDocument, &QPushButton::clicked, m_model, &DocumentWorkbenchModel::showWholeDocument);
    layout->addWidget(m_wholeDocument, 0, Qt::AlignLeft);
    m_review = styledParagraph(QStringLiteral("Есть страницы сканов. Проверьте распознанный текст или включите распознавание и "
                                        "откройте файл снова."));
    layout->addWidget(m_review);
    m_search = new QLineEdit;
    m_search->setPlaceholderText(QStringLiteral("Найти в документе"));
    m_search->addAction(glyphIcon(Glyph::Search, m_search), QLineEdit::LeadingPosition);
    // textEdited fires for typing but not for setText(), so a search text written by sync() is not
    // sent back to the model as a new search.
    connect(m_search, &QLineEdit::textEdited, m_model, &DocumentWorkbenchModel::setSearch);
    layout->addWidget(m_search);

    auto *actions = new QGridLayout;
    m_compare = styledButton(QStringLiteral("Сравнить с другим файлом"), "outlined");
    connect(m_compare, &QPushButton::clicked, m_model, &DocumentWorkbenchModel::compare);
    actions->addWidget(m_compare, 0, 0, 1, 2);
    // The comparison button fills row 0 over both columns and the prompts follow two to a row:
    // index 0 goes to row 1, column 0, index 1 beside it, and index 2 to row 2, column 0. The
    // index is the size of m_prompts before the button is added.
    for (const QString &prompt : DocumentWorkbenchModel::prompts) {
        QPushButton *ask = styledButton(prompt, "outlined");
        // The prompt is captured by value, since the click comes long after the loop variable is
        // gone.
        connect(ask, &QPushButton::clicked, m_model, [this, prompt] { m_model->ask(prompt); });
        const int index = int(m_prompts.size());
        actions->addWidget(ask, 1 + index / 2, index % 2);
        m_prompts.push_back(ask);
    }
    layout->addLayout(actions);
    // The layout call below gives the list its parent.
    m_blocks = new DocumentBlockList(m_model);
    layout->addWidget(m_blocks, 1);
    return section;
}

// The whole pane scrolls vertically, because its results and sources grow with the work.
// Horizontal scrolling is off, so the content has to fit the width that arrangePanes() gives the
// pane.
QWidget *DocumentWorkbench::buildTools()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(buildCalculation());
    layout->addWidget(workbenchDivider());
    layout->addWidget(buildComposition());
    layout->addWidget(styledParagraph(QStringLiteral("Результаты помощника появляются в этом списке. Отправку на устройство "
                                               "выполняйте из общего разговора."),
                                "muted"));
    layout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

QWidget *DocumentWorkbench::buildCalculation()
{
    auto *section = new QWidget;
    QVBoxLayout *layout = sectionColumn(section);
    layout->addWidget(styledParagraph(QStringLiteral("Проверяемый расчёт"), "heading"));
    layout->addWidget(styledParagraph(QStringLiteral("Выделите число в тексте или добавьте числовую ячейку кнопкой калькулятора. "
                                               "Затем задайте выражение, например ROUND(x1 * x2, 2)."),
                                "muted"));
    m_inputs = styledParagraph(QString());
    layout->addWidget(m_inputs);
    // The box and the expression field only report what the user enters; sync() sets them from the
    // model. A value set by the model therefore shows up here without counting as user input.
    m_numberFormat = choiceBox(DocumentWorkbenchModel::numberFormats, m_model,
                               [this](const QString &value) { m_model->setNumberFormat(value); });
    layout->addWidget(m_numberFormat);
    m_expression = new QLineEdit;
    m_expression->setPlaceholderText(QStringLiteral("Выражение"));
    connect(m_expression, &QLineEdit::textEdited, m_model, &DocumentWorkbenchModel::setExpression);
    layout->addWidget(m_expression);
    auto *buttons = new QHBoxLayout;
    m_clear = styledButton(QStringLiteral("Очистить значения"), "text");
    connect(m_clear, &QPushButton::clicked, m_model, &DocumentWorkbenchModel::clearValues);
    m_compute = styledButton(QStringLiteral("Вычислить"), "filled");
    connect(m_compute, &QPushButton::clicked, m_model, &DocumentWorkbenchModel::compute);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_compute);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Stays hidden until the model has a calculation. Its text can be selected, so the result can
    // be copied.
    m_calculation = styledParagraph(QString());
    m_calculation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_calculation);
    return section;
}

QWidget *DocumentWorkbench::buildComposition()
{
    auto *section = new QWidget;
    QVBoxLayout *layout = sectionColumn(section);
    layout->addWidget(styledParagraph(QStringLiteral("Новая копия"), "heading"));
    m_resultText = textArea(QStringLiteral("Текст результата"), 8);
    // A plain text edit has no signal for typing alone, so this one also fires when sync() fills
    // the field; the model then receives the text it has just supplied. The table below works the
    // same way.
    connect(m_resultText, &QPlainTextEdit::textChanged, m_model,
            [this] { m_model->setResultText(m_resultText->toPlainText()); });
    layout->addWidget(m_resultText);
    m_table = textArea(QStringLiteral("Таблица: колонки разделяются табуляцией"), 4);
    // The Tab key must insert a character here, because tabs separate the columns. Moving the
    // focus with it would make a table impossible to type.
    m_table->setTabChangesFocus(false);
    connect(m_table, &QPlainTextEdit::textChanged, m_model, [this] { m_model->setTable(m_table->toPlainText()); });
    layout->addWidget(m_table);
    // Only the label is put in capitals. A format "abc" would be shown as "ABC" and still reach
    // the model as "abc", which is also what sync() looks up with findData().
    std::vector<std::pair<QString, QString>> formats;
    for (const QString &format : DocumentWorkbenchModel::formats)
        formats.emplace_back(format, format.toUpper());
    m_format = choiceBox(formats, m_model, [this](const QString &value) { m_model->setFormat(value); });
    layout->addWidget(m_format);
    m_composeButton = styledButton(QStringLiteral("Создать результат"), "filled");
    connect(m_composeButton, &QPushButton::clicked, m_model, &DocumentWorkbenchModel::compose);
    layout->addWidget(m_composeButton, 0, Qt::AlignLeft);

    // Left empty here, like m_sources below; syncResults() fills both lists and clears them again.
    m_results = new QVBoxLayout;
    layout->addLayout(m_results);

    m_selected = new QWidget;
    QVBoxLayout *selected = sectionColumn(m_selected);
    m_sourcesToggle = styledButton(QStringLiteral("Источники результата"), "text");
    // The checked state is set before the handler is connected, so the first icon has to be set by
    // hand to match the open list.
    m_sourcesToggle->setCheckable(true);
    m_sourcesToggle->setChecked(true);
    m_sourcesToggle->setIcon(glyphIcon(Glyph::ExpandLess, m_sourcesToggle));
    selected->addWidget(m_sourcesToggle, 0, Qt::AlignLeft);
    m_sourcesList = new QWidget;
    m_sources = sectionColumn(m_sourcesList);
    selected->addWidget(m_sourcesList);
    // Folding the list belongs to this widget alone: the model does not know of it, and sync()
    // leaves it as the user set it.
    connect(m_sourcesToggle, &QPushButton::toggled, this, [this](bool open) {
        m_sourcesList->setVisible(open);
        m_sourcesToggle->setIcon(glyphIcon(open ? Glyph::ExpandLess : Glyph::ExpandMore, m_sourcesToggle));
    });
    m_save = styledButton(QStringLiteral("Сохранить в выбранное место"), "filled");
    m_save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    connect(m_save, &QPushButton::clicked, m_model, &DocumentWorkbenchModel::save);
    selected->addWidget(m_save, 0, Qt::AlignLeft);
    layout->addWidget(m_selected);
    return section;
}

void DocumentWorkbench::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangePanes();
}

void DocumentWorkbench::arrangePanes()
{
    const bool wide = width() >= panesWidth;
    // The side-by-side page is the first in the stack and so counts as current before anything is
    // placed. The parent test lets the first call through; later calls do nothing until the width
    // crosses the limit.
    if (wide == sideBySide() && m_viewer->parent())
        return;
    if (wide) {
        // clear() removes the pages without deleting them, so the same two widgets, with their
        // scroll position and entered text, move into the row.
        m_tabs->clear();
        auto *panes = static_cast<QHBoxLayout *>(m_sideBySide->layout());
        panes->addWidget(m_viewer, 1);
        panes->addWidget(m_tools);
        // This fixes both the minimum and the maximum width, so extra window width goes to the
        // viewer.
        m_tools->setFixedWidth(toolsWidth);
        // A page taken out of the tabs stays hidden until shown again.
        m_viewer->show();
        m_tools->show();
        m_body->setCurrentWidget(m_sideBySide);
    } else {
        // Lifts the fixed width set for the wide arrangement; otherwise the tools would stay that
        // narrow inside their tab. addTab() gives the panes a new parent, which also takes them
        // out of the row layout.
        m_tools->setMinimumWidth(0);
        m_tools->setMaximumWidth(QWIDGETSIZE_MAX);
        m_tabs->addTab(m_viewer, QStringLiteral("Просмотр"));
        m_tabs->addTab(m_tools, QStringLiteral("Расчёты и результат"));
        m_body->setCurrentWidget(m_tabs);
    }
}

// Writes the complete state on every change instead of tracking what changed, so it must be
// harmless to repeat. Each widget is therefore either set to the same value at no cost, compared
// first by syncText(), or rebuilt only when needed by syncResults().
void DocumentWorkbench::sync()
{
    const bool busy = m_model->busy();
    const bool idle = !busy;
    // The back action waits for a running action, so a save keeps its confirmation and its notice.
    setProperty(PageStack::holdsBackProperty, busy);
    m_open->setEnabled(idle);
    m_refresh->setEnabled(idle);
    m_progress->setVisible(busy);
    m_error->setText(m_model->error().value_or(QString()));
    m_error->setVisible(m_model->error().has_value());

    m_ocr->setEnabled(idle && m_model->ocrAvailable());
    m_ocr->setChecked(m_model->ocrRequested());
    m_ocrNote->setText(m_model->ocrAvailable() ? QStringLiteral("Русский и английский. Распознанный текст нужно проверить.")
                                               : QStringLiteral("Компонент распознавания на этом устройстве не установлен."));
    const std::optional<DocumentPreview> &document = m_model->document();
    m_empty->setVisible(!document);
    m_documentSection->setVisible(document.has_value());
    // The name and the review hint keep their last values while no document is open, which does
    // not show, as the section around them is hidden.
    if (document) {
        m_documentName->setText(document->name);
        m_review->setVisible(document->requiresReview);
    }
    m_wholeDocument->setVisible(m_model->locator().has_value());
    syncText(m_search, m_model->search());
    m_compare->setEnabled(idle);
    for (QPushButton *prompt : m_prompts)
        prompt->setEnabled(idle && m_model->canAsk());
    m_blocks->setBusy(busy);

    m_inputs->setText(m_model->inputLines().join(QLatin1Char('\n')));
    m_inputs->setVisible(!m_model->inputs().empty());
    // findData() gives -1 for a value that is not in the list, and the box then shows no choice.
    m_numberFormat->setCurrentIndex(m_numberFormat->findData(m_model->numberFormat()));
    m_numberFormat->setEnabled(idle);
    syncText(m_expression, m_model->expression());
    m_clear->setEnabled(idle);
    m_compute->setEnabled(idle);
    m_calculation->setText(m_model->calculationText());
    m_calculation->setVisible(m_model->calculation().has_value());
    syncText(m_resultText, m_model->resultText());
    syncText(m_table, m_model->table());
    m_format->setCurrentIndex(m_format->findData(m_model->format()));
    m_format->setEnabled(idle);
    m_composeButton->setEnabled(m_model->canCompose());
    syncResults();
}

void DocumentWorkbench::syncResults()
{
    const bool idle = !m_model->busy();
    // Everything the lists are built from here goes into one value: the results, the selected one
    // and whether actions are allowed. Comparing it with the last one spares a rebuild on each
    // keystroke in the other fields, which would take the focus from these buttons and replace
    // them under the mouse.
    const Json shown{m_model->artifacts(), m_model->artifact().value_or(Json()), idle};
    // The early return may also skip m_selected and m_save below, because they depend on the same
    // selection and idle state.
    if (shown == m_shownResults)
        return;
    m_shownResults = shown;
    for (QLayout *list : {static_cast<QLayout *>(m_results), static_cast<QLayout *>(m_sources)}) {
        while (QLayoutItem *item = list->takeAt(0)) {
            // Deletion waits for the event loop, since this can run inside the click handler of
            // one of these very buttons. Both lists hold widgets only, so widget() is not null
            // here.
            item->widget()->deleteLater();
            delete item;
        }
    }
    const JsonArray &artifacts = m_model->artifacts();
    for (std::size_t index = 0; index < artifacts.size(); ++index) {
        const Json &artifact = artifacts[index];
        // A whole number gets the fitting Russian form: 2 takes "байта", 5 takes "байт". Any other
        // size is shown as its text form, and a missing one as 0, both with the fixed word.
        const std::optional<std::int64_t> bytes = jsonMemberAs<std::int64_t>(artifact, "size");
        const QString size = bytes ? countedNoun(*bytes, QStringLiteral("байт"), QStringLiteral("байта"), QStringLiteral("байт"))
                                   : jsonMemberTextForm(artifact, "size").value_or(QStringLiteral("0")) + QStringLiteral(" байт");
        QPushButton *entry = styledButton(jsonMemberText(artifact, "name") + QLatin1Char('\n') + size, "chip");
        entry->setCheckable(true);
        entry->setChecked(m_model->isSelected(artifact));
        entry->setEnabled(idle);
        // The position is captured instead of the result itself. It stays right because a change
        // in the list makes a new snapshot and with it new buttons.
        connect(entry, &QPushButton::clicked, m_model, [this, index] { m_model->previewResult(index); });
        m_results->addWidget(entry);
    }
    m_selected->setVisible(m_model->artifact().has_value());
    // The links are a local copy used for the labels only; a click hands the position back to the
    // model, which finds the source itself.
    const std::vector<DocumentWorkbenchModel::SourceLink> links = m_model->sourceLinks();
    for (std::size_t index = 0; index < links.size(); ++index) {
        QPushButton *entry = styledButton(links[index].name + QLatin1Char('\n') + links[index].label, "text");
        entry->setEnabled(idle);
        connect(entry, &QPushButton::clicked, m_model, [this, index] { m_model->followSource(index); });
        m_sources->addWidget(entry);
    }
    m_save->setEnabled(idle);
}

// The arguments are taken by value, because a coroutine outlives the call that started it and
// references could dangle once it is suspended. The task ends when the dialog is finished, and its
// result code is ignored, as there is nothing to decide.
QCoro::Task<> DocumentWorkbench::showComparison(QString title, JsonArray changes)
{
    QCoro::Task<int> showing = openUntilFinished(documentComparisonDialog(title, changes, this));
    co_await std::move(showing);
}

// The model's save waits here for the answer. Every result other than Accepted, including a closed
// window, counts as a refusal.
QCoro::Task<bool> DocumentWorkbench::confirmSave(DocumentSaveConfirmation confirmation)
{
    QCoro::Task<int> asking = openUntilFinished(documentSaveDialog(confirmation, this));
    const int result = co_await std::move(asking);
    co_return result == QDialog::Accepted;
}

void DocumentWorkbench::showNotice(const QString &text)
{
    m_notice->setText(text);
    m_notice->show();
    // Starting a running timer begins the time anew: a second notice after four seconds replaces
    // the first and stays until the tenth second, instead of vanishing after two.
    m_noticeTimer.start(noticeMs);
}

// The widget does not close itself; it only passes the model's wish on to whoever holds the
// screen.
void DocumentWorkbench::closeScreen()
{
    emit closeRequested();
}

} // namespace brevanta
