/*
 * Drives the document workbench model from start to close without a screen or a real worker. The
 * model's requests go to a scripted worker that logs them in received.jsonl and answers from
 * replies.json; its file choices come from a fake zenity script, and its dialogs from an object
 * that records what it was shown. A test therefore writes the replies and the choice first, runs
 * an action to its end, then checks the model's state and the logged requests. The log grows
 * through a whole test, so fixed indexes into it depend on each earlier action.
 */
#include "app/common/failures.h"
#include "app/common/programs.h"
#include "app/integrations/document_workbench_model.h"
#include "app/studio/integration_settings/document_worker_services.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/tool_package_fixture.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::ToolPackageFixture;

using test::qpath;

// The screen's dialogs as a test answers them, with what they were shown.
class ScriptedDialogs : public DocumentWorkbenchDialogs
{
public:
    QCoro::Task<> showComparison(QString title, JsonArray changes) override
    {
        comparisons.emplace_back(title, Json(changes));
        co_return;
    }
    QCoro::Task<bool> confirmSave(DocumentSaveConfirmation confirmation) override
    {
        confirmations.push_back(confirmation);
        co_return confirm;
    }
    void showNotice(const QString &text) override { notices.append(text); }
    void closeScreen() override { closed = true; }

    bool confirm = true;
    std::vector<std::pair<QString, Json>> comparisons;
    std::vector<DocumentSaveConfirmation> confirmations;
    QStringList notices;
    bool closed = false;
};

// The workbench on the stand-in worker, installed in a fresh data directory, and a zenity
// stand-in that prints the path in the file "choice", or cancels while there is none.
class DocumentWorkbenchModelTest : public testing::Test
{
protected:
    DocumentWorkbenchModelTest()
    {
        // Exit code 1 stands for a cancelled dialog. The script looks for the choice file each
        // time it runs, so a test can change the answer between two actions.
        const fs::path zenity = dir / "zenity";
        test::writeText(zenity, "#!/bin/sh\n[ -f '" + choiceFile().string() + "' ] || exit 1\ncat '"
                                    + choiceFile().string() + "'\n");
        fs::permissions(zenity, fs::perms::owner_all);
        Programs::setOverride(QStringLiteral("zenity"), qpath(zenity));
    }
    // The override outlives the fixture object unless cleared, and a later test would then be sent
    // to this test's script.
    ~DocumentWorkbenchModelTest() override { Programs::clearOverride(QStringLiteral("zenity")); }

    fs::path data() const { return dir / "data"; }
    fs::path choiceFile() const { return dir / "choice"; }

    // Separate from the constructor, since one test needs a data directory without the worker.
    void install()
    {
        package.emplace(data(), ToolPackageFixture::Kind::Documents,
                        std::map<std::string, std::string>{{"entry.py", ToolPackageFixture::fakeDocumentWorker()}});
    }

    // Canned worker replies by operation: each the whole reply object.
    void reply(const Json &replies) { test::writeText(data() / "documents" / "replies.json", replies.dump()); }
    static Json ok(const Json &result) { return Json{{"ok", true}, {"result", result}}; }

    // The operations the worker received, in order.
    std::vector<Json> received() const
    {
        // One JSON object per line. The file is read again on each call, so a result taken earlier
        // does not grow.
        std::vector<Json> requests;
        std::istringstream lines(test::readText(data() / "documents" / "received.jsonl"));
        for (std::string line; std::getline(lines, line);)
            requests.push_back(Json::parse(line));
        return requests;
    }
    QStringList operations() const
    {
        QStringList names;
        for (const Json &request : received())
            names.append(QString::fromStdString(request["operation"].get<std::string>()));
        return names;
    }

    // A text file whose lines are the blocks, chosen by the next file dialog.
    fs::path choose(const std::string &name, const std::string &text)
    {
        // The choice stays in place after a dialog has read it, so a second dialog gets the same
        // file until another is chosen.
        const fs::path file = dir / name;
        test::writeText(file, text);
        test::writeText(choiceFile(), file.string() + "\n");
        return file;
    }
    void cancelChooser() { fs::remove(choiceFile()); }

    std::unique_ptr<DocumentWorkbenchModel> started(bool canAsk = false, DocumentWorkbenchModel::Ask onAsk = {})
    {
        auto model = std::make_unique<DocumentWorkbenchModel>(std::make_shared<DocumentWorkerServices>(qpath(data())),
                                                              canAsk, std::move(onAsk));
        model->setDialogs(&dialogs);
        test::runTask(model->start());
        return model;
    }

    std::unique_ptr<DocumentWorkbenchModel> withDocument(const std::string &text)
    {
        // Leaves two requests in the log, list at index 0 and owner_import at 1, so a test's own
        // requests begin at 2.
        install();
        auto model = started();
        choose("report.txt", text);
        test::runTask(model->open());
        EXPECT_TRUE(model->document());
        return model;
    }

    // The model reports positions in the document's block list, not texts. The document is
    // dereferenced for each of them, so one must be open.
    static QStringList visibleTexts(const DocumentWorkbenchModel &model)
    {
        QStringList texts;
        for (std::size_t index : model.visibleBlocks())
            texts.append(model.document()->blocks[index].text);
        return texts;
    }

    test::TempDir dir;
    std::optional<ToolPackageFixture> package;
    ScriptedDialogs dialogs;
};

TEST_F(DocumentWorkbenchModelTest, WithoutTheWorkerTheErrorLineSaysSoAtStart)
{
    auto model = started();
    EXPECT_EQ(model->error(), QStringLiteral("Обработка документов на этом устройстве ещё не установлена"));
    EXPECT_FALSE(model->busy());
}

TEST_F(DocumentWorkbenchModelTest, StartListsTheResultsAndOffersRecognitionOnlyWhenExactlyTrue)
{
    install();
    // The list reply carries both the results and the capabilities. Only the JSON value true turns
    // recognition on; the text "true", the number 1 and a missing object leave it off, without an
    // error. The stray 7 among the artifacts must be dropped.
    const struct
    {
        Json reply;
        bool ocr;
    } cases[] = {
        {{{"artifacts", Json::array({{{"id", "a"}, {"name", "A.txt"}}, 7})}, {"capabilities", {{"ocr_available", true}}}}, true},
        {{{"artifacts", Json::array()}, {"capabilities", {{"ocr_available", "true"}}}}, false},
        {{{"artifacts", Json::array()}, {"capabilities", {{"ocr_available", 1}}}}, false},
        {{{"artifacts", Json::array()}}, false},
    };
    for (const auto &c : cases) {
        reply({{"list", ok(c.reply)}});
        auto model = started();
        EXPECT_EQ(model->ocrAvailable(), c.ocr) << c.reply.dump();
        EXPECT_FALSE(model->error()) << c.reply.dump();
    }
    EXPECT_EQ(operations(), QStringList(4, QStringLiteral("list")));
    reply({{"list", ok(cases[0].reply)}});
    EXPECT_EQ(Json(started()->artifacts()), Json::array({{{"id", "a"}, {"name", "A.txt"}}}));
}

TEST_F(DocumentWorkbenchModelTest, ACancelledChooserShowsNothing)
{
    install();
    auto model = started();
    // No choice file has been written, so the dialog is cancelled, and a cancel is neither an
    // import nor an error.
    test::runTask(model->open());
    EXPECT_FALSE(model->document());
    EXPECT_FALSE(model->error());
    EXPECT_EQ(operations(), QStringList{QStringLiteral("list")});
}

TEST_F(DocumentWorkbenchModelTest, OpeningImportsAsOwnerAndStartsTheInputsAfresh)
{
    install();
    reply({{"list", ok({{"artifacts", Json::array()}, {"capabilities", {{"ocr_available", true}}}})},
           {"compose", ok({{"id", "r1"}, {"name", "Результат.txt"}, {"size", 3}})}});
    auto model = started();
    model->setOcrRequested(true);
    const fs::path first = choose("first.txt", "один\nдва");
    test::runTask(model->open());
    ASSERT_TRUE(model->document());
    EXPECT_EQ(model->document()->name, QStringLiteral("first.txt"));
    // The whole request is compared: the import is marked as the owner's, and the recognition
    // switch goes along with the path.
    EXPECT_EQ(received().back(),
              Json({{"operation", "owner_import"}, {"args", {{"path", first.string()}, {"ocr", true}}}, {"owner", true}}));

    model->addInput(1);
    test::runTask(model->compute());
    // Set after compute(), which writes its own text into this field.
    model->setResultText(QStringLiteral("итог"));
    test::runTask(model->compose());
    // The search ignores case: ТР matches три in the second file but not четыре, where another
    // letter stands between the two.
    model->setSearch(QStringLiteral("ТР"));
    ASSERT_TRUE(model->calculation());
    ASSERT_TRUE(model->artifact());

    choose("second.txt", "три\nчетыре");
    test::runTask(model->open());
    EXPECT_EQ(model->document()->name, QStringLiteral("second.txt"));
    // Inputs, calculation and locator belong to the old document and are dropped; the search and
    // the composed result stay.
    EXPECT_TRUE(model->inputs().empty());
    EXPECT_FALSE(model->calculation());
    EXPECT_FALSE(model->locator());
    EXPECT_EQ(model->search(), QStringLiteral("ТР"));
    EXPECT_EQ(model->artifact()->value("id", ""), "r1");
    EXPECT_EQ(visibleTexts(*model), QStringList{QStringLiteral("три")});
}

TEST_F(DocumentWorkbenchModelTest, FollowingASourceShowsOnlyItsBlocksUntilTheWholeDocumentIsAsked)
{
    install();
    const Json source{{"name", "Отчёт"}, {"locator", "line:2"}, {"document_id", "doc-1"}};
    const Json preview{{"id", "doc-1"}, {"name", "Отчёт"},
                       {"blocks", Json::array({{{"locator", "line:1"}, {"text", "Итого"}},
                                               {{"locator", "line:2"}, {"text", "Сумма 10"}},
                                               {{"locator", "line:2"}, {"text", "сумма 20"}},
                                               {{"locator", "line:3"}, {"text", "Прочее"}}})}};
    reply({{"list", ok({{"artifacts", Json::array({{{"id", "r1"}, {"name", "Р"}, {"sources", Json::array({source})}}})}})},
           {"owner_preview_artifact", ok({{"id", "r1"}, {"name", "Р"}})},
           {"preview", ok(preview)}});
    auto model = started();
    test::runTask(model->previewResult(0));
    ASSERT_EQ(model->sourceLinks().size(), 1u);
    EXPECT_EQ(model->sourceLinks()[0].label, QStringLiteral("Строка 2"));
    model->setSearch(QStringLiteral("ито"));

    test::runTask(model->followSource(0));
    EXPECT_EQ(received().back()["args"], Json({{"ident", "doc-1"}}));
    EXPECT_EQ(model->locator(), QStringLiteral("line:2"));
    EXPECT_EQ(model->search(), QString());
    EXPECT_EQ(visibleTexts(*model), (QStringList{QStringLiteral("Сумма 10"), QStringLiteral("сумма 20")}));

    // The search is a case-insensitive substring test on top of the locator filter.
    model->setSearch(QStringLiteral("СУММА 2"));
    EXPECT_EQ(visibleTexts(*model), QStringList{QStringLiteral("сумма 20")});
    model->setSearch(QString());
    model->showWholeDocument();
    EXPECT_EQ(visibleTexts(*model).size(), 4);
}

TEST_F(DocumentWorkbenchModelTest, InputsCountTheirNamesSpansInCodePointsAndFollowTheNumberFormat)
{
    auto model = withDocument("😀12345\nцена 7");
    // Positions come in UTF-16 units, where the emoji takes two: 2 to 4 covers the digits 12. Sent
    // as code points, the emoji counts once, which gives the span 1 to 3, end excluded.
    model->rememberSelection(0, 2, 4);
    model->addInput(0);
    // An empty selection, start equal to end, adds no span, so the input names the block alone.
    model->rememberSelection(1, 3, 3);
    model->addInput(1);
    EXPECT_EQ(model->expression(), QStringLiteral("x1 + x2"));
    const Json expected{{"x1", {{"document_id", "report.txt"}, {"locator", "line:1"}, {"number_format", "decimal_dot"},
                                {"span", {1, 3}}}},
                        {"x2", {{"document_id", "report.txt"}, {"locator", "line:2"}, {"number_format", "decimal_dot"}}}};
    EXPECT_EQ(model->inputs(), expected);
    EXPECT_EQ(model->inputLines(), (QStringList{QStringLiteral("x1: Строка 1"), QStringLiteral("x2: Строка 2")}));

    // The change must reach the inputs already added.
    model->setNumberFormat(QStringLiteral("decimal_comma"));
    for (const auto &[name, input] : model->inputs().items())
        EXPECT_EQ(input["number_format"], "decimal_comma") << name;

    // The same block again is another input.
    model->addInput(1);
    EXPECT_EQ(model->expression(), QStringLiteral("x1 + x2 + x3"));
    model->clearValues();
    EXPECT_TRUE(model->inputs().empty());
    EXPECT_EQ(model->expression(), QString());
}

TEST_F(DocumentWorkbenchModelTest, ACalculationOverwritesTheResultText)
{
    auto model = withDocument("1250.50\n2");
    // The numbers are the worker's: the canned value is a string, so its two decimals must come
    // through as they stand.
    reply({{"calculate", ok({{"value", "2501.00"}, {"expression", "x1 * x2"}})}});
    model->addInput(0);
    model->addInput(1);
    // Set after the inputs, because adding one fills in a sum such as x1 + x2.
    model->setExpression(QStringLiteral("x1 * x2"));
    model->setResultText(QStringLiteral("черновик"));
    test::runTask(model->compute());

    EXPECT_EQ(received().back()["args"], Json({{"expression", "x1 * x2"}, {"inputs", model->inputs()}}));
    EXPECT_EQ(model->resultText(), QStringLiteral("Результат: 2501.00\nРасчёт: x1 * x2"));
    EXPECT_EQ(model->calculationText(), QStringLiteral("Результат: 2501.00\nОкругление: к ближайшему чётному."));
}

TEST_F(DocumentWorkbenchModelTest, ComposingSendsTheTextTheTableAndTheSources)
{
    install();
    auto model = started();
    // Spaces, tabs and line breaks count as empty in both fields, so compose() returns without a
    // request.
    model->setResultText(QStringLiteral("  \n "));
    model->setTable(QStringLiteral("\t "));
    EXPECT_FALSE(model->canCompose());
    test::runTask(model->compose());
    EXPECT_EQ(operations(), QStringList{QStringLiteral("list")});

    // A table alone, without a document: one empty paragraph and no sources.
    model->setResultText(QString());
    // Line breaks split the rows and tabs the cells; the rows may differ in length.
    model->setTable(QStringLiteral("a\tb\nc"));
    model->setFormat(QStringLiteral("docx"));
    ASSERT_TRUE(model->canCompose());
    test::runTask(model->compose());
    // Index 1, right after the first list: the refused compose() left no entry. The extension
    // follows the chosen format.
    EXPECT_EQ(received()[1]["args"], Json({{"name", "Результат.docx"},
                                           {"paragraphs", {""}},
                                           {"rows", {{"a", "b"}, {"c"}}},
                                           {"sources", Json::array()}}));
    EXPECT_EQ(model->artifact()->value("id", ""), "result-1");
    EXPECT_EQ(operations().last(), QStringLiteral("list"));
}

TEST_F(DocumentWorkbenchModelTest, WithoutInputsTheSourcesAreTheFirstFiveBlocksWithText)
{
    auto model = withDocument("a\n\nb\nc\n\nd\ne\nf");
    model->setResultText(QStringLiteral("итог\nвторая строка"));
    test::runTask(model->compose());
    // Index 2 is the compose request; the list that follows it takes 3, so the second compose is
    // at 4.
    const Json args = received()[2]["args"];
    EXPECT_EQ(args["paragraphs"], Json({"итог", "вторая строка"}));
    EXPECT_EQ(args["rows"], Json::array());
    Json expected = Json::array();
    for (const char *line : {"line:1", "line:3", "line:4", "line:6", "line:7"})
        expected.push_back({{"document_id", "report.txt"}, {"locator", line}});
    EXPECT_EQ(args["sources"], expected);

    // One chosen input replaces the automatic sources altogether, and is sent exactly as the model
    // holds it.
    model->addInput(3);
    test::runTask(model->compose());
    EXPECT_EQ(received()[4]["args"]["sources"], Json::array({model->inputs()["x1"]}));
}

TEST_F(DocumentWorkbenchModelTest, SavingAsksForTheConfirmationThatFitsTheDestination)
{
    install();
    reply({{"list", ok({{"artifacts", Json::array({{{"id", "r1"}, {"name", "Итог.txt"}}})}})},
           {"owner_preview_artifact", ok({{"id", "r1"}, {"name", "Итог.txt"}})}});
    auto model = started();
    test::runTask(model->previewResult(0));
    const fs::path existing = dir / "existing.txt";
    test::writeText(existing, "old");
    const struct
    {
        fs::path destination;
        bool confirm;
        QString title;
        QString label;
    } cases[] = {
        {existing, true, QStringLiteral("Заменить исходный файл?"), QStringLiteral("Подтверждаю замену")},
        {dir / "new.txt", true, QStringLiteral("Сохранить копию?"), QStringLiteral("Сохранить")},
        {existing, false, QStringLiteral("Заменить исходный файл?"), QStringLiteral("Подтверждаю замену")},
    };
    for (const auto &c : cases) {
        dialogs.confirm = c.confirm;
        // Written directly, as choose() would create the destination, and new.txt must not exist
        // yet.
        test::writeText(choiceFile(), c.destination.string() + "\n");
        // The log keeps growing over the cases, so only what this save adds is compared.
        const qsizetype before = operations().size();
        test::runTask(model->save());
        ASSERT_FALSE(dialogs.confirmations.empty());
        EXPECT_EQ(dialogs.confirmations.back().title(), c.title);
        EXPECT_EQ(dialogs.confirmations.back().confirmLabel(), c.label);
        EXPECT_EQ(dialogs.confirmations.back().destination, qpath(c.destination));
        // The worker prepares before the user is asked, and a declined save ends there, with no
        // apply request.
        QStringList expected{QStringLiteral("owner_prepare_save")};
        if (c.confirm)
            expected.append(QStringLiteral("owner_apply_save"));
        EXPECT_EQ(operations().mid(before), expected);
    }
    // Indexes 0 and 1 are the list and the preview, so these two belong to the first save. The
    // apply request names the prepared save by id and digest and does not repeat the destination.
    EXPECT_EQ(received()[2]["args"], Json({{"artifact_id", "r1"}, {"destination", existing.string()}}));
    EXPECT_EQ(received()[3], Json({{"operation", "owner_apply_save"},
                                   {"args", {{"request_id", "save-1"}, {"confirmation_digest", "digest-1"}}},
                                   {"owner", true}}));
    EXPECT_EQ(dialogs.notices, QStringList(2, QStringLiteral("Файл сохранён и проверен.")));
}

TEST_F(DocumentWorkbenchModelTest, TheNoticeTellsAVerifiedSaveFromOneToCheck)
{
    install();
    // Only the phase verified counts as saved. With replaced, the backup path is left out of the
    // notice, and a reply without a phase gives the same warning.
    const struct
    {
        Json applied;
        QString notice;
    } cases[] = {
        {{{"phase", "verified"}, {"backup_path", "/home/u/Итог.txt.bak"}},
         QStringLiteral("Файл сохранён и проверен.\nРезервная копия: /home/u/Итог.txt.bak")},
        {{{"phase", "replaced"}, {"backup_path", "/home/u/Итог.txt.bak"}}, QStringLiteral("Состояние сохранения требует проверки.")},
        {Json::object(), QStringLiteral("Состояние сохранения требует проверки.")},
    };
    for (const auto &c : cases) {
        reply({{"list", ok({{"artifacts", Json::array({{{"id", "r1"}, {"name", "Итог.txt"}}})}})},
               {"owner_preview_artifact", ok({{"id", "r1"}})},
               {"owner_prepare_save", ok({{"id", "s"}, {"confirmation_digest", "d"}, {"old_preview", "было"}})},
               {"owner_apply_save", ok(c.applied)}});
        auto model = started();
        test::runTask(model->previewResult(0));
        test::writeText(choiceFile(), (dir / "out.txt").string());
        test::runTask(model->save());
        EXPECT_EQ(dialogs.confirmations.back().oldPreview, QStringLiteral("было"));
        EXPECT_FALSE(dialogs.confirmations.back().newPreview);
        EXPECT_EQ(dialogs.notices.last(), c.notice);
    }
}

TEST_F(DocumentWorkbenchModelTest, FailuresShowTheirTextAndKeepTheStateBeforeThem)
{
    auto model = withDocument("a");
    // The worker's code is turned into a text for the error line, and the open document survives
    // the failed import.
    reply({{"owner_import", {{"ok", false}, {"code", "document_format_not_supported"}}}});
    choose("picture.png", "x");
    test::runTask(model->open());
    EXPECT_EQ(model->error(), QStringLiteral("Поддерживаются TXT, PDF, DOCX, CSV и XLSX."));
    EXPECT_EQ(model->document()->name, QStringLiteral("report.txt"));

    // This replaces the import refusal too, so only compare can fail now: the reply is ok but has
    // no changes array, which ends in the general text.
    reply({{"compare", ok({{"differences", Json::array()}})}});
    choose("other.txt", "b");
    test::runTask(model->compare());
    EXPECT_EQ(model->error(), QStringLiteral("Не удалось выполнить действие с документом."));
    EXPECT_TRUE(dialogs.comparisons.empty());
    EXPECT_FALSE(model->busy());
}

TEST_F(DocumentWorkbenchModelTest, ComparingShowsTheDifferencesOfTheSecondFile)
{
    auto model = withDocument("a");
    const Json changes = Json::array({{{"before", Json::array({{{"locator", "line:1"}, {"text", "a"}}})}, {"after", Json::array()}}});
    reply({{"compare", ok({{"changes", changes}})}});
    choose("other.txt", "b");
    test::runTask(model->compare());
    // The worker's document ids are the file names here: left is the open document, right the file
    // just chosen.
    EXPECT_EQ(received().back()["args"], Json({{"left", "report.txt"}, {"right", "other.txt"}}));
    ASSERT_EQ(dialogs.comparisons.size(), 1u);
    EXPECT_EQ(dialogs.comparisons[0].first, QStringLiteral("Отличия: report.txt и other.txt"));
    EXPECT_EQ(dialogs.comparisons[0].second, changes);
    EXPECT_FALSE(model->error());
}

TEST_F(DocumentWorkbenchModelTest, ASecondActionWhileBusyDoesNothing)
{
    auto model = withDocument("a");
    choose("second.txt", "b");
    // A QCoro task starts at the call and runs to its first suspension, so the model is busy
    // before anything awaits it.
    QCoro::Task<> opening = model->open();
    EXPECT_TRUE(model->busy());
    test::runTask(model->compute());
    test::runTask(model->refreshResults());
    test::runTask(std::move(opening));
    // The first import comes from withDocument(), the second from the open that was under way.
    EXPECT_EQ(operations(), (QStringList{QStringLiteral("list"), QStringLiteral("owner_import"), QStringLiteral("owner_import")}));
    EXPECT_EQ(model->document()->name, QStringLiteral("second.txt"));
    EXPECT_FALSE(model->busy());
}

TEST_F(DocumentWorkbenchModelTest, RepliesAfterTheScreenClosedChangeNothing)
{
    auto model = withDocument("a");
    choose("second.txt", "b");
    QCoro::Task<> opening = model->open();
    // Closed while the import is still pending; the task is then run to its end, so that its reply
    // does arrive after closing.
    model->close();
    test::runTask(std::move(opening));
    EXPECT_EQ(model->document()->name, QStringLiteral("report.txt"));
}

TEST_F(DocumentWorkbenchModelTest, AskingHandsTheDocumentToTheAgentAndClosesTheScreen)
{
    install();
    QStringList asked;
    std::optional<QString> refusal;
    // Reads refusal through a reference at each call, so the test can switch one callback between
    // refusing and accepting. The thrown text must end up in the model's error line.
    const DocumentWorkbenchModel::Ask onAsk = [&](QString prompt, QStringList ids) -> QCoro::Task<> {
        if (refusal)
            throw Failure(*refusal);
        asked.append(prompt + QLatin1Char('|') + ids.join(QLatin1Char(',')));
        co_return;
    };
    choose("report.txt", "a");
    const QString prompt = DocumentWorkbenchModel::prompts.first();

    // The may-ask flag off, and on without a callback: nothing happens.
    for (const bool canAsk : {false, true}) {
        // Off comes with the callback and on without it, so in each pass exactly one of the two
        // conditions is missing.
        auto model = started(canAsk, canAsk ? DocumentWorkbenchModel::Ask() : onAsk);
        test::runTask(model->open());
        test::runTask(model->ask(prompt));
        EXPECT_FALSE(dialogs.closed);
    }
    EXPECT_TRUE(asked.isEmpty());

    // Both conditions hold from here on; a missing document, a refusal and then success are tried
    // on the same model.
    auto model = started(true, onAsk);
    test::runTask(model->ask(prompt));
    EXPECT_TRUE(asked.isEmpty()) << "no document is open";
    test::runTask(model->open());
    refusal = QStringLiteral("Сначала подключите свободного помощника");
    test::runTask(model->ask(prompt));
    EXPECT_EQ(model->error(), *refusal);
    EXPECT_FALSE(dialogs.closed);

    refusal.reset();
    test::runTask(model->ask(prompt));
    // One entry only: neither the ask without a document nor the refused one reached the list. The
    // document goes along by its id, here the file name.
    EXPECT_EQ(asked, QStringList{prompt + QStringLiteral("|report.txt")});
    EXPECT_TRUE(dialogs.closed);
}

} // namespace
} // namespace brevanta
