#pragma once

#include "app/common/json.h"
#include "app/integrations/document_preview.h"
#include "app/integrations/document_services.h"
#include "app/integrations/document_workbench_dialogs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brevanta {

// The state and actions of the "Документы" screen: a document preview with search and a locator
// filter, inputs picked from its blocks for a checkable calculation, composing, previewing and
// saving results, and handing the document to the agent. Every action is one document worker
// call at a time inside run(); replies apply only while the screen is shown.
class DocumentWorkbenchModel : public QObject
{
    Q_OBJECT

public:
    // Hands the prompt and the open document's id to the agent; fails with a user message.
    using Ask = std::function<QCoro::Task<>(QString prompt, QStringList documentIds)>;

    // A source of the selected result, as its entry shows it.
    struct SourceLink
    {
        QString name;
        QString label;
    };

    static const QString title;
    static const QString chooserTitle;
    static const QString failureText;
    static const QStringList prompts;
    // The result formats offered, in their order.
    static const QStringList formats;
    // The number formats offered: value and label.
    static const std::vector<std::pair<QString, QString>> numberFormats;

    DocumentWorkbenchModel(std::shared_ptr<DocumentServices> services, bool canAsk, Ask onAsk, QObject *parent = nullptr);

    // The dialogs the screen shows; none leaves comparisons and saves without effect.
    void setDialogs(DocumentWorkbenchDialogs *dialogs) { m_dialogs = dialogs; }

    // Refreshes the result list inside the guard, so a missing worker is reported at once.
    QCoro::Task<> start();
    // The screen left: replies still on their way change nothing.
    void close();
    bool shown() const { return m_shown; }

    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    bool canAsk() const { return m_canAsk; }
    bool ocrRequested() const { return m_ocrRequested; }
    bool ocrAvailable() const { return m_ocrAvailable; }
    const std::optional<DocumentPreview> &document() const { return m_document; }
    const std::optional<QString> &locator() const { return m_locator; }
    const QString &search() const { return m_search; }
    const QString &expression() const { return m_expression; }
    const QString &resultText() const { return m_resultText; }
    const QString &table() const { return m_table; }
    const QString &numberFormat() const { return m_numberFormat; }
    const QString &format() const { return m_format; }
    // Input name to input record, in the order they were added.
    const Json &inputs() const { return m_inputs; }
    const std::optional<Json> &calculation() const { return m_calculation; }
    const JsonArray &artifacts() const { return m_artifacts; }
    const std::optional<Json> &artifact() const { return m_artifact; }

    // Indexes into the document's blocks of those that pass the locator filter and the search.
    std::vector<std::size_t> visibleBlocks() const;
    // "x1: Строка 3" for each input.
    QStringList inputLines() const;
    // The calculation's text, or an empty text without one.
    QString calculationText() const;
    bool canCompose() const;
    bool isSelected(const Json &artifact) const;
    // The "Источники результата" entries of the selected result.
    std::vector<SourceLink> sourceLinks() const;

    void setOcrRequested(bool requested);
    void setSearch(const QString &search);
    void setExpression(const QString &expression);
    void setResultText(const QString &text);
    void setTable(const QString &table);
    void setNumberFormat(const QString &numberFormat);
    void setFormat(const QString &format);
    // Clears the locator filter.
    void showWholeDocument();
    // Remembers the user's selection in a block, in UTF-16 offsets of its text.
    void rememberSelection(std::size_t block, int start, int end);
    // The calculator button of a block.
    void addInput(std::size_t block);
    // "Очистить значения".
    void clearValues();

    QCoro::Task<> refreshResults();
    QCoro::Task<> open();
    QCoro::Task<> compare();
    QCoro::Task<> compute();
    QCoro::Task<> compose();
    QCoro::Task<> previewResult(std::size_t index);
    QCoro::Task<> followSource(std::size_t index);
    QCoro::Task<> ask(QString prompt);
    QCoro::Task<> save();

signals:
    void changed();
    // The document, the locator filter or the search changed: the visible blocks are others.
    void blocksChanged();

private:
    using Self = QPointer<DocumentWorkbenchModel>;

    static bool stillShown(const Self &self) { return self && self->m_shown; }

    // The one guard around every worker action.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    QCoro::Task<JsonObject> callWorker(QString operation, JsonObject args, bool owner = false);
    // The preview of a file the user chose and the worker imported, or none when cancelled.
    QCoro::Task<std::optional<DocumentPreview>> choose();
    QCoro::Task<> loadResults();
    QCoro::Task<> composeResult();
    QCoro::Task<> compareWithChosen();
    QCoro::Task<> saveSelected();
    void setDocument(DocumentPreview document);
    QString blockKey(const DocumentBlock &block) const;
    JsonArray composeSources() const;

    std::shared_ptr<DocumentServices> m_services;
    const bool m_canAsk;
    const Ask m_onAsk;
    DocumentWorkbenchDialogs *m_dialogs = nullptr;

    bool m_shown = true;
    bool m_busy = false;
    std::optional<QString> m_error;
    bool m_ocrRequested = false;
    bool m_ocrAvailable = false;
    std::optional<DocumentPreview> m_document;
    // The blocks' texts in lower case, made at the document's first search.
    mutable std::vector<QString> m_loweredTexts;
    std::optional<QString> m_locator;
    QString m_search;
    QString m_expression;
    QString m_resultText;
    QString m_table;
    // Block key to the last selection made in it, in UTF-16 offsets.
    std::map<QString, std::pair<int, int>> m_selections;
    Json m_inputs = Json::object();
    QString m_numberFormat = QStringLiteral("decimal_dot");
    std::optional<Json> m_calculation;
    QString m_format = QStringLiteral("txt");
    JsonArray m_artifacts;
    std::optional<Json> m_artifact;
};

} // namespace brevanta
