/*
 * Runs the actions of a screen that imports, searches, compares, calculates with and saves
 * documents, and holds the state it shows. Worker actions go through run(), which admits one at a
 * time, turns exceptions into the error text and signals the change; inside it, callWorker()
 * reaches the service. The model can be closed or destroyed during an await, so actions hold a
 * QPointer to it and test stillShown() before touching members again. Opened and previewed
 * documents land in setDocument(); blocks picked from them become m_inputs, which feed compute()
 * and composeSources(), and the composed or previewed artifact is what save() works on.
 */
#include "app/integrations/document_workbench_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/integrations/document_locator_label.h"

#include <stdexcept>

namespace brevanta {

namespace {

// A reply without a field the screen needs: shown as the general failure text.
[[noreturn]] void malformedReply()
{
    // Not a Failure, so run() catches it in its general branch and shows failureText instead of
    // this English text.
    throw std::runtime_error("malformed document worker reply");
}

// The Unicode code points in the first `offset` UTF-16 units of `text`.
std::int64_t codePointsBefore(const QString &text, int offset)
{
    // Counts one per unit, then takes one off for each surrogate pair lying wholly before `end`.
    // In "a😀b" (4 units) offset 3 gives 3 - 1 = 2; offset 2 cuts the pair and also gives 2.
    // Offsets outside the text are clamped to its ends.
    const qsizetype end = std::clamp<qsizetype>(offset, 0, text.size());
    std::int64_t count = end;
    for (qsizetype i = 1; i < end; ++i) {
        if (text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate())
            --count;
    }
    return count;
}

// Keeps the object entries of a list in their order and drops the rest; anything but an array
// gives an empty list. Callers can therefore look up members in the entries without checking their
// type.
JsonArray objectsOf(const Json &list)
{
    JsonArray objects;
    if (!list.is_array())
        return objects;
    for (const Json &entry : list) {
        if (entry.is_object())
            objects.push_back(entry);
    }
    return objects;
}

} // namespace

const QString DocumentWorkbenchModel::title = QStringLiteral("Документы");
const QString DocumentWorkbenchModel::chooserTitle = QStringLiteral("Выберите TXT, PDF, DOCX, CSV или XLSX");
const QString DocumentWorkbenchModel::failureText = QStringLiteral("Не удалось выполнить действие с документом.");
const QStringList DocumentWorkbenchModel::prompts{
    QStringLiteral("Сделай краткое содержание"), QStringLiteral("Найди ключевые сведения"),
    QStringLiteral("Переведи документ на русский"), QStringLiteral("Подготовь отредактированную копию")};
// setFormat() accepts only these values, because composeResult() uses the chosen one as the file
// extension: "txt" gives "Результат.txt".
const QStringList DocumentWorkbenchModel::formats{QStringLiteral("txt"), QStringLiteral("pdf"), QStringLiteral("docx"),
                                                  QStringLiteral("csv"), QStringLiteral("xlsx")};
const std::vector<std::pair<QString, QString>> DocumentWorkbenchModel::numberFormats{
    {QStringLiteral("decimal_dot"), QStringLiteral("Числа: точка — дробная часть")},
    {QStringLiteral("decimal_comma"), QStringLiteral("Числа: запятая — дробная часть")}};

DocumentWorkbenchModel::DocumentWorkbenchModel(std::shared_ptr<DocumentServices> services, bool canAsk, Ask onAsk,
                                               QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_canAsk(canAsk)
    , m_onAsk(std::move(onAsk))
{
}

QCoro::Task<> DocumentWorkbenchModel::start()
{
    return refreshResults();
}

void DocumentWorkbenchModel::close()
{
    // From here stillShown() is false, so an action still awaiting a reply drops it, and run()
    // leaves the error and busy state as they are.
    m_shown = false;
    m_search.clear();
    m_expression.clear();
    m_resultText.clear();
    m_table.clear();
}

// Taking `action` by value matters: it lives in this coroutine's frame until the end, and with it
// the captures of the lambda coroutines passed in. A second call while one is running returns at
// once without an error, so code already inside an action must call the inner coroutines, not
// another method that goes through run().
QCoro::Task<> DocumentWorkbenchModel::run(std::function<QCoro::Task<>()> action)
{
    if (m_busy)
        co_return;
    const Self self(this);
    m_busy = true;
    m_error.reset();
    emit changed();
    // Kept in a local until the model is known to be still there, since the exception may arrive
    // after the screen has gone.
    std::optional<QString> failure;
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (const Failure &known) {
        failure = known.message();
    } catch (...) {
        failure = failureText;
    }
    if (!stillShown(self))
        co_return;
    // A successful action stores an empty error here. This last changed() also covers whatever the
    // action itself altered, which is why most actions do not emit it themselves.
    m_error = failure;
    m_busy = false;
    emit changed();
}

QCoro::Task<JsonObject> DocumentWorkbenchModel::callWorker(QString operation, JsonObject args, bool owner)
{
    // The services outlive a screen that closes while the worker runs.
    const std::shared_ptr<DocumentServices> services = m_services;
    QCoro::Task<JsonObject> calling = services->call(std::move(operation), std::move(args), owner);
    // No member is read after this await, so the call can finish even when the model has been
    // destroyed; checking for that is left to the caller.
    co_return co_await std::move(calling);
}

// Applies both filters together: the locator must match exactly, the search text may stand
// anywhere in the block and ignores case. Without either filter every index is returned.
std::vector<std::size_t> DocumentWorkbenchModel::visibleBlocks() const
{
    std::vector<std::size_t> visible;
    if (!m_document)
        return visible;
    const QString needle = m_search.toLower();
    const std::vector<DocumentBlock> &blocks = m_document->blocks;
    // Lowered once per document, at its first search: a large document shows sooner.
    if (!needle.isEmpty() && m_loweredTexts.size() != blocks.size()) {
        m_loweredTexts.clear();
        m_loweredTexts.reserve(blocks.size());
        for (const DocumentBlock &block : blocks)
            m_loweredTexts.push_back(block.text.toLower());
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (m_locator && blocks[i].locator != *m_locator)
            continue;
        if (!needle.isEmpty() && !m_loweredTexts[i].contains(needle))
            continue;
        visible.push_back(i);
    }
    return visible;
}

void DocumentWorkbenchModel::setDocument(DocumentPreview document)
{
    m_document = std::move(document);
    // Needed on every change of document: visibleBlocks() only compares sizes, so after swapping
    // one 12-block document for another it would go on searching the old texts.
    m_loweredTexts.clear();
}

QStringList DocumentWorkbenchModel::inputLines() const
{
    QStringList lines;
    for (const auto &[name, input] : m_inputs.items())
        lines.append(QString::fromStdString(name) + QStringLiteral(": ") + documentLocatorLabel(jsonMemberText(input, "locator")));
    return lines;
}

QString DocumentWorkbenchModel::calculationText() const
{
    if (!m_calculation)
        return {};
    return QStringLiteral("Результат: ") + jsonMemberTextForm(*m_calculation, "value").value_or(QString())
           + QStringLiteral("\nОкругление: к ближайшему чётному.");
}

// Text or table alone is enough, but white space does not count as content.
bool DocumentWorkbenchModel::canCompose() const
{
    return !m_busy && (!m_resultText.trimmed().isEmpty() || !m_table.trimmed().isEmpty());
}

// Artifacts are matched by id, not by whole value; one without an id never counts as selected.
bool DocumentWorkbenchModel::isSelected(const Json &artifact) const
{
    return m_artifact && jsonMember(*m_artifact, "id") && jsonMember(artifact, "id")
           && m_artifact->at("id") == artifact.at("id");
}

std::vector<DocumentWorkbenchModel::SourceLink> DocumentWorkbenchModel::sourceLinks() const
{
    std::vector<SourceLink> links;
    if (!m_artifact)
        return links;
    // followSource() filters the same list in the same way, so a position in these links is the
    // index it expects.
    for (const Json &source : objectsOf(m_artifact->value("sources", Json())))
        links.push_back({jsonMemberText(source, "name"), documentLocatorLabel(jsonMemberText(source, "locator"))});
    return links;
}

void DocumentWorkbenchModel::setOcrRequested(bool requested)
{
    m_ocrRequested = requested;
    emit changed();
}

void DocumentWorkbenchModel::setSearch(const QString &search)
{
    m_search = search;
    // blocksChanged() is what tells the view to ask visibleBlocks() again; changed() alone covers
    // the other fields.
    emit blocksChanged();
    emit changed();
}

void DocumentWorkbenchModel::setExpression(const QString &expression)
{
    m_expression = expression;
    emit changed();
}

void DocumentWorkbenchModel::setResultText(const QString &text)
{
    m_resultText = text;
    emit changed();
}

void DocumentWorkbenchModel::setTable(const QString &table)
{
    m_table = table;
    emit changed();
}

void DocumentWorkbenchModel::setNumberFormat(const QString &numberFormat)
{
    m_numberFormat = numberFormat;
    // Inputs already picked are switched too, so that one calculation does not mix two number
    // formats.
    for (Json &input : m_inputs)
        input["number_format"] = numberFormat;
    emit changed();
}

void DocumentWorkbenchModel::setFormat(const QString &format)
{
    if (!formats.contains(format))
        return;
    m_format = format;
    emit changed();
}

void DocumentWorkbenchModel::showWholeDocument()
{
    m_locator.reset();
    emit blocksChanged();
    emit changed();
}

// Requires an open document. The document id is part of the key, so selections made in one
// document are not applied to another that has the same locators: id "d1" and locator "page:3"
// give "d1:page:3".
QString DocumentWorkbenchModel::blockKey(const DocumentBlock &block) const
{
    return m_document->id + QLatin1Char(':') + block.locator;
}

void DocumentWorkbenchModel::rememberSelection(std::size_t block, int start, int end)
{
    if (!m_document || block >= m_document->blocks.size())
        return;
    // A selection dragged backwards is put in order, so (9, 4) is stored as {4, 9}. A later
    // selection in the same block replaces the earlier one.
    m_selections[blockKey(m_document->blocks[block])] = {std::min(start, end), std::max(start, end)};
}

void DocumentWorkbenchModel::addInput(std::size_t block)
{
    if (m_busy || !m_document || block >= m_document->blocks.size())
        return;
    const DocumentBlock &chosen = m_document->blocks[block];
    Json input{{"document_id", m_document->id}, {"locator", chosen.locator}, {"number_format", m_numberFormat}};
    const auto selection = m_selections.find(blockKey(chosen));
    // Without a selection, or with an empty one such as {4, 4}, no span is sent and the input
    // names just the block. Otherwise the UTF-16 offsets become code points: {1, 3} in "a😀b" gives
    // [1, 2].
    if (selection != m_selections.end() && selection->second.first != selection->second.second) {
        input["span"] = Json::array({codePointsBefore(chosen.text, selection->second.first),
                                     codePointsBefore(chosen.text, selection->second.second)});
    }
    // Numbering by size cannot repeat a name, because inputs are never removed singly, only all at
    // once. With x1 and x2 present the next is x3.
    const std::string name = "x" + std::to_string(m_inputs.size() + 1);
    m_inputs[name] = std::move(input);
    QStringList names;
    for (const auto &[inputName, record] : m_inputs.items())
        names.append(QString::fromStdString(inputName));
    // The expression is rebuilt as the sum of all inputs, for example "x1 + x2 + x3", which
    // replaces whatever was typed there.
    m_expression = names.join(QStringLiteral(" + "));
    emit changed();
}

void DocumentWorkbenchModel::clearValues()
{
    if (m_busy)
        return;
    m_inputs.clear();
    m_expression.clear();
    m_calculation.reset();
    emit changed();
}

QCoro::Task<> DocumentWorkbenchModel::refreshResults()
{
    return run([this] { return loadResults(); });
}

QCoro::Task<> DocumentWorkbenchModel::loadResults()
{
    const Self self(this);
    QCoro::Task<JsonObject> listing = callWorker(QStringLiteral("list"), {});
    const Json reply = co_await std::move(listing);
    if (!stillShown(self))
        co_return;
    const Json *capabilities = jsonMember(reply, "capabilities");
    // Only a JSON true turns OCR on; a missing member, a string or a number leaves it unavailable.
    m_ocrAvailable = capabilities && capabilities->is_object() && capabilities->value("ocr_available", Json()) == Json(true);
    m_artifacts = objectsOf(reply.value("artifacts", Json()));
}

QCoro::Task<std::optional<DocumentPreview>> DocumentWorkbenchModel::choose()
{
    const Self self(this);
    const std::shared_ptr<DocumentServices> services = m_services;
    // Fixed before the chooser opens, so switching the option meanwhile does not affect this
    // import. A request counts only if the worker has reported OCR as available.
    const bool ocr = m_ocrRequested && m_ocrAvailable;
    std::optional<QString> path;
    try {
        QCoro::Task<std::optional<QString>> choosing = services->chooseFile(chooserTitle);
        path = co_await std::move(choosing);
    } catch (...) {
        // Any chooser failure, even one with its own message, ends up as the general failure text.
        malformedReply();
    }
    if (!path || !stillShown(self))
        co_return std::nullopt;
    QCoro::Task<JsonObject> importing = callWorker(QStringLiteral("owner_import"), {{"path", *path}, {"ocr", ocr}}, true);
    const JsonObject reply = co_await std::move(importing);
    // Nothing here touches the model after the import, so callers must test stillShown() before
    // using the preview.
    co_return DocumentPreview::fromReply(reply);
}

QCoro::Task<> DocumentWorkbenchModel::open()
{
    return run([this]() -> QCoro::Task<> {
        const Self self(this);
        QCoro::Task<std::optional<DocumentPreview>> choosing = choose();
        std::optional<DocumentPreview> preview = co_await std::move(choosing);
        if (!preview || !stillShown(self))
            co_return;
        setDocument(std::move(*preview));
        // The filter, inputs and calculation belong to the previous document and go with it. This
        // happens only after a successful import, so a cancelled or failed one leaves the screen
        // as it was.
        m_locator.reset();
        m_inputs.clear();
        m_calculation.reset();
        emit blocksChanged();
    });
}

QCoro::Task<> DocumentWorkbenchModel::compare()
{
    return run([this] { return compareWithChosen(); });
}

QCoro::Task<> DocumentWorkbenchModel::compareWithChosen()
{
    if (!m_document)
        co_return;
    const Self self(this);
    // The open document stays open: the second file is imported only for its id and name and never
    // reaches setDocument().
    const QString left = m_document->id;
    const QString leftName = m_document->name;
    QCoro::Task<std::optional<DocumentPreview>> choosing = choose();
    const std::optional<DocumentPreview> second = co_await std::move(choosing);
    if (!second || !stillShown(self))
        co_return;
    QCoro::Task<JsonObject> comparing = callWorker(QStringLiteral("compare"), {{"left", left}, {"right", second->id}});
    const JsonObject reply = co_await std::move(comparing);
    const auto changes = jsonField<JsonArray>(reply, "changes");
    if (!changes.present())
        malformedReply();
    // stillShown() has to come first, because m_dialogs is read through a model that may no longer
    // exist.
    if (!stillShown(self) || !m_dialogs)
        co_return;
    QCoro::Task<> showing = m_dialogs->showComparison(QStringLiteral("Отличия: %1 и %2").arg(leftName, second->name), changes.value);
    // Awaited inside run(), so the screen stays busy until the user closes the comparison.
    co_await std::move(showing);
}

QCoro::Task<> DocumentWorkbenchModel::compute()
{
    return run([this]() -> QCoro::Task<> {
        const Self self(this);
        QCoro::Task<JsonObject> calculating =
            callWorker(QStringLiteral("calculate"), {{"expression", m_expression}, {"inputs", m_inputs}});
        const JsonObject reply = co_await std::move(calculating);
        const std::optional<QString> value = jsonMemberTextForm(reply, "value");
        const std::optional<QString> expression = jsonMemberTextForm(reply, "expression");
        // Both members are checked before anything is stored, so a malformed reply keeps the
        // previous calculation and result text.
        if (!value || !expression)
            malformedReply();
        if (!stillShown(self))
            co_return;
        m_calculation = Json(reply);
        // Also fills the result text, replacing what was there, so that the calculation can be
        // composed into a file straight away.
        m_resultText = QStringLiteral("Результат: ") + *value + QStringLiteral("\nРасчёт: ") + *expression;
    });
}

// Picked inputs take precedence and are all sent. Without them the first five non-empty blocks
// stand in: of seven blocks with the second empty, blocks 1, 3, 4, 5 and 6 are used.
JsonArray DocumentWorkbenchModel::composeSources() const
{
    JsonArray sources;
    if (!m_inputs.empty()) {
        for (const Json &input : m_inputs)
            sources.push_back(input);
        return sources;
    }
    if (!m_document)
        return sources;
    for (const DocumentBlock &block : m_document->blocks) {
        if (sources.size() == 5)
            break;
        if (!block.text.isEmpty())
            sources.push_back(Json{{"document_id", m_document->id}, {"locator", block.locator}});
    }
    return sources;
}

QCoro::Task<> DocumentWorkbenchModel::compose()
{
    if (!canCompose())
        co_return;
    QCoro::Task<> running = run([this] { return composeResult(); });
    co_await std::move(running);
}

QCoro::Task<> DocumentWorkbenchModel::composeResult()
{
    const Self self(this);
    JsonArray paragraphs;
    // Empty lines are kept as empty paragraphs.
    for (const QString &paragraph : m_resultText.split(QLatin1Char('\n')))
        paragraphs.push_back(paragraph);
    JsonArray rows;
    // Lines become rows and tabs separate cells, so "a\tb\n1\t2" gives [["a","b"],["1","2"]]. A
    // blank table sends no rows, where splitting it would give a row with one empty cell.
    if (!m_table.trimmed().isEmpty()) {
        for (const QString &line : m_table.split(QLatin1Char('\n'))) {
            JsonArray cells;
            for (const QString &cell : line.split(QLatin1Char('\t')))
                cells.push_back(cell);
            rows.push_back(std::move(cells));
        }
    }
    JsonObject args{{"name", QStringLiteral("Результат.") + m_format},
                    {"paragraphs", std::move(paragraphs)},
                    {"rows", std::move(rows)},
                    {"sources", composeSources()}};
    QCoro::Task<JsonObject> composing = callWorker(QStringLiteral("compose"), std::move(args));
    Json result = co_await std::move(composing);
    if (!stillShown(self))
        co_return;
    // Selected and signalled before the list is reloaded, so the new result stays selected even if
    // that reload fails.
    m_artifact = std::move(result);
    emit changed();
    // Calls loadResults() directly, since refreshResults() would go through run() and return at
    // once while this action is busy.
    QCoro::Task<> listing = loadResults();
    co_await std::move(listing);
}

QCoro::Task<> DocumentWorkbenchModel::previewResult(std::size_t index)
{
    if (index >= m_artifacts.size())
        co_return;
    const Json tapped = m_artifacts[index];
    QCoro::Task<> running = run([this, tapped]() -> QCoro::Task<> {
        const Self self(this);
        QCoro::Task<JsonObject> previewing =
            callWorker(QStringLiteral("owner_preview_artifact"), {{"artifact_id", tapped.at("id")}}, true);
        const JsonObject reply = co_await std::move(previewing);
        DocumentPreview preview = DocumentPreview::fromReply(reply);
        if (!stillShown(self))
            co_return;
        // Selection and document change together, and only once the preview has been read, so a
        // failure keeps the earlier pair.
        m_artifact = tapped;
        setDocument(std::move(preview));
        emit blocksChanged();
    });
    co_await std::move(running);
}

QCoro::Task<> DocumentWorkbenchModel::followSource(std::size_t index)
{
    if (!m_artifact)
        co_return;
    const JsonArray sources = objectsOf(m_artifact->value("sources", Json()));
    if (index >= sources.size())
        co_return;
    const Json source = sources[index];
    QCoro::Task<> running = run([this, source]() -> QCoro::Task<> {
        const Self self(this);
        QCoro::Task<JsonObject> previewing =
            callWorker(QStringLiteral("preview"), {{"ident", source.value("document_id", Json())}});
        const JsonObject reply = co_await std::move(previewing);
        DocumentPreview preview = DocumentPreview::fromReply(reply);
        if (!stillShown(self))
            co_return;
        setDocument(std::move(preview));
        // Narrows the view to the cited block; the search is cleared because it could hide that
        // very block. The selected artifact stays, so its other sources can still be followed.
        m_locator = jsonMemberText(source, "locator");
        m_search.clear();
        emit blocksChanged();
    });
    co_await std::move(running);
}

QCoro::Task<> DocumentWorkbenchModel::ask(QString prompt)
{
    if (!m_canAsk || !m_document || !m_onAsk)
        co_return;
    const QString id = m_document->id;
    QCoro::Task<> running = run([this, prompt, id]() -> QCoro::Task<> {
        const Self self(this);
        // The copy keeps the callable alive in this frame if the model is destroyed while the
        // agent call is pending.
        const Ask onAsk = m_onAsk;
        QCoro::Task<> asking = onAsk(prompt, {id});
        co_await std::move(asking);
        if (!stillShown(self))
            co_return;
        if (m_dialogs)
            m_dialogs->closeScreen();
    });
    co_await std::move(running);
}

QCoro::Task<> DocumentWorkbenchModel::save()
{
    if (!m_artifact)
        co_return;
    QCoro::Task<> running = run([this] { return saveSelected(); });
    co_await std::move(running);
}

// Saving takes two worker steps with the user between them: prepare returns a request id and a
// digest, confirmSave() asks, and apply sends both back. Cancelling the chooser or the
// confirmation ends the action quietly, without an apply call.
QCoro::Task<> DocumentWorkbenchModel::saveSelected()
{
    const Self self(this);
    const std::shared_ptr<DocumentServices> services = m_services;
    const Json artifact = *m_artifact;
    std::optional<QString> destination;
    try {
        QCoro::Task<std::optional<QString>> choosing = services->chooseDestination(jsonMemberText(artifact, "name"));
        destination = co_await std::move(choosing);
    } catch (...) {
        malformedReply();
    }
    if (!destination || !stillShown(self))
        co_return;
    QCoro::Task<JsonObject> preparing = callWorker(
        QStringLiteral("owner_prepare_save"), {{"artifact_id", artifact.at("id")}, {"destination", *destination}}, true);
    const Json prepared = co_await std::move(preparing);
    if (!stillShown(self) || !m_dialogs)
        co_return;
    // Both pointers refer into `prepared`, which must stay alive and unchanged until the apply
    // call has been built from them.
    const Json *requestId = jsonMember(prepared, "id");
    const Json *digest = jsonMember(prepared, "confirmation_digest");
    if (!requestId || requestId->is_null() || !digest || digest->is_null())
        malformedReply();
    const Json *expectedOld = jsonMember(prepared, "expected_old");
    // A non-null expected_old marks a replacement; null or missing means a new copy, which changes
    // the wording of the confirmation.
    DocumentSaveConfirmation confirmation{*destination, expectedOld && !expectedOld->is_null(),
                                          jsonMemberAs<QString>(prepared, "old_preview"),
                                          jsonMemberAs<QString>(prepared, "new_preview")};
    QCoro::Task<bool> confirming = m_dialogs->confirmSave(std::move(confirmation));
    const bool confirmed = co_await std::move(confirming);
    if (!confirmed || !stillShown(self))
        co_return;
    QCoro::Task<JsonObject> applying = callWorker(
        QStringLiteral("owner_apply_save"), {{"request_id", *requestId}, {"confirmation_digest", *digest}}, true);
    const Json applied = co_await std::move(applying);
    if (!stillShown(self) || !m_dialogs)
        co_return;
    // Any phase but "verified" is reported as needing a check, not as a failure, and success is
    // not claimed.
    if (jsonMemberText(applied, "phase") != QStringLiteral("verified")) {
        m_dialogs->showNotice(QStringLiteral("Состояние сохранения требует проверки."));
        co_return;
    }
    QString notice = QStringLiteral("Файл сохранён и проверен.");
    if (const std::optional<QString> backup = jsonMemberAs<QString>(applied, "backup_path"))
        notice += QStringLiteral("\nРезервная копия: ") + *backup;
    m_dialogs->showNotice(notice);
}

} // namespace brevanta
