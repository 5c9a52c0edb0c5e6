/*
 * Keeps the state behind a settings page for Telegram and WhatsApp accounts and turns its presses
 * into requests to a local messaging service. Action coroutines hand their steps to run(), which
 * lets one action work at a time, turns an exception into the error text and emits changed().
 * Steps reach the service through call(), and refreshSteps() replaces the cached status and
 * outbox. Getters such as statusLine() and canSearch() read that cache, while m_permissions and
 * m_recipients hold edits that stay local until permissions() sends them. m_unsaved protects those
 * edits from a refresh and blocks send().
 */
#include "app/studio/integration_settings/messaging_settings_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/toolkit_errors.h"
#include "app/host/desktop_platform.h"
#include "app/integrations/messaging_local_api.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace brevanta {

namespace {

// encodeURIComponent's set: everything but letters, digits and - _ . ! ~ * ' ( ) is escaped.
QString component(const QString &text)
{
    // Percent-encoding leaves plain ASCII, so fromLatin1 loses nothing. The exclusions are the
    // marks Qt would otherwise escape: "a b&c.txt" becomes "a%20b%26c.txt", and the & cannot start
    // another query parameter.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

// Copies a list from a reply so that later code can rely on objects. An entry of another type
// becomes {} rather than being skipped, which keeps the positions that download() and confirm()
// take as indexes. A null pointer or a value that is not an array gives an empty list.
JsonArray objectsOf(const Json *list)
{
    JsonArray copies;
    if (list && list->is_array()) {
        for (const Json &entry : *list)
            copies.push_back(entry.is_object() ? entry : Json::object());
    }
    return copies;
}

// Compares ids in their text form, the same form in which m_selected is kept. An entry whose id
// has no text form matches nothing.
bool listed(const JsonArray &recipients, const QString &id)
{
    return std::any_of(recipients.begin(), recipients.end(),
                       [&id](const Json &recipient) { return jsonMemberTextForm(recipient, "id") == id; });
}

} // namespace

// The position of a key here is its index in m_permissions, so the order ties the two arrays
// together. The same strings are the member names read from an account record and written in the
// body that permissions() sends.
const std::array<const char *, 7> MessagingSettingsModel::permissionKeys{
    "history_read", "download_files", "allow_any_recipient", "contacts_read", "send_text", "send_file", "require_confirmation"};

const QString MessagingSettingsModel::pageTitle = QStringLiteral("Мессенджеры и разрешения");
const QString MessagingSettingsModel::linkTitle = QStringLiteral("Telegram и WhatsApp");
const QString MessagingSettingsModel::linkSubtitle = QStringLiteral("Подключение аккаунтов, получатели и разрешения этого компьютера");
// Refusal text of send() while m_unsaved is set.
const QString MessagingSettingsModel::unsavedText = QStringLiteral("Сначала сохраните разрешения");
// The figure is written out in the text, so it has to change together with largestFile, which
// chooseFile() checks.
const QString MessagingSettingsModel::fileTooLargeText = QStringLiteral("Файл превышает 25 МиБ");
// Serves twice: as the status line for the "password_required" state and as the refusal in
// login().
const QString MessagingSettingsModel::passwordText = QStringLiteral("Введите пароль двухэтапной проверки");
const QString MessagingSettingsModel::introduction = QStringLiteral("Личные аккаунты подключаются на этом компьютере. Вход и права не зависят от Codex.");
const QString MessagingSettingsModel::startLabel = QStringLiteral("Запустить службу");
const QString MessagingSettingsModel::refreshLabel = QStringLiteral("Обновить состояние");
const QString MessagingSettingsModel::qrHeading = QStringLiteral("Вход по QR-коду");
const QString MessagingSettingsModel::qrStep1 = QStringLiteral("1. Один раз настройте Telegram-приложение ниже.");
const QString MessagingSettingsModel::qrStep2 = QStringLiteral("2. Нажмите «Подключить Telegram по QR».");
const QString MessagingSettingsModel::qrStep3 = QStringLiteral("3. На телефоне: Telegram → Настройки → Устройства → Подключить устройство.");
const QString MessagingSettingsModel::appWarning = QStringLiteral("QR пока недоступен: не заданы API ID и API hash приложения. Введите их локально ниже.");
const QString MessagingSettingsModel::appGroupLabel = QStringLiteral("Шаг 1 · Параметры Telegram-приложения");
const QString MessagingSettingsModel::apiIdLabel = QStringLiteral("API ID приложения");
const QString MessagingSettingsModel::apiHashLabel = QStringLiteral("API hash");
const QString MessagingSettingsModel::appHelp = QStringLiteral("Параметры своего приложения берутся на my.telegram.org. Они вводятся только здесь, не в чате.");
const QString MessagingSettingsModel::connectTelegramLabel = QStringLiteral("Подключить Telegram по QR");
const QString MessagingSettingsModel::newQrLabel = QStringLiteral("Обновить QR-код");
const QString MessagingSettingsModel::phoneFallback = QStringLiteral("Вход по номеру — запасной вариант");
const QString MessagingSettingsModel::phoneLabel = QStringLiteral("Номер телефона с кодом страны");
const QString MessagingSettingsModel::codeRequestLabel = QStringLiteral("Получить код входа");
const QString MessagingSettingsModel::codeLabel = QStringLiteral("Код входа");
const QString MessagingSettingsModel::passwordLabel = QStringLiteral("Пароль двухэтапной проверки, если включён");
const QString MessagingSettingsModel::loginLabel = QStringLiteral("Завершить вход");
const QString MessagingSettingsModel::connectWhatsappLabel = QStringLiteral("Подключить WhatsApp по QR");
const QString MessagingSettingsModel::permissionsHeading = QStringLiteral("Разрешения на 7 дней");
const QString MessagingSettingsModel::contactsReadTitle = QStringLiteral("Искать в моих контактах");
const QString MessagingSettingsModel::sendTextTitle = QStringLiteral("Отправлять текст");
const QString MessagingSettingsModel::sendFileTitle = QStringLiteral("Отправлять выбранные файлы");
const QString MessagingSettingsModel::historyReadTitle = QStringLiteral("Читать историю выбранных чатов");
const QString MessagingSettingsModel::historyReadSubtitle = QStringLiteral("Только чаты из списка получателей ниже. «Любой получатель» не расширяет чтение.");
const QString MessagingSettingsModel::downloadFilesTitle = QStringLiteral("Скачивать вложения из выбранных чатов");
const QString MessagingSettingsModel::downloadFilesSubtitle = QStringLiteral("До 25 МиБ. Также разрешите чтение истории. Облачные чаты Telegram, без секретных чатов телефона.");
const QString MessagingSettingsModel::anyRecipientTitle = QStringLiteral("Разрешить отправку любому получателю");
const QString MessagingSettingsModel::confirmationTitle = QStringLiteral("Подтверждать каждую отправку в этом окне");
const QString MessagingSettingsModel::confirmationSubtitle = QStringLiteral("Если выключено, агент сможет отправлять разрешённым получателям автоматически.");
const QString MessagingSettingsModel::telegramRecipientLabel = QStringLiteral("Точный @username или me для «Избранного»");
const QString MessagingSettingsModel::whatsappRecipientLabel = QStringLiteral("Номер получателя, например +79991234567");
const QString MessagingSettingsModel::resolveLabel = QStringLiteral("Проверить получателя");
const QString MessagingSettingsModel::contactsLabel = QStringLiteral("Поиск по контактам");
const QString MessagingSettingsModel::removeRecipientTooltip = QStringLiteral("Убрать получателя");
const QString MessagingSettingsModel::searchHeading = QStringLiteral("Найти документ в Telegram");
const QString MessagingSettingsModel::searchChatLabel = QStringLiteral("Чат для поиска");
const QString MessagingSettingsModel::searchLabel = QStringLiteral("Поиск в чате, например счёт");
const QString MessagingSettingsModel::searchButtonLabel = QStringLiteral("Найти сообщения и вложения");
const QString MessagingSettingsModel::downloadTooltip = QStringLiteral("Скачать в Kelvaro");
const QString MessagingSettingsModel::saveLabel = QStringLiteral("Сохранить разрешения");
const QString MessagingSettingsModel::revokeLabel = QStringLiteral("Отозвать все права");
const QString MessagingSettingsModel::signOutLabel = QStringLiteral("Выйти из аккаунта");
const QString MessagingSettingsModel::sendHeading = QStringLiteral("Отправить документ или сообщение");
const QString MessagingSettingsModel::sendRecipientLabel = QStringLiteral("Получатель");
const QString MessagingSettingsModel::messageLabel = QStringLiteral("Сообщение или подпись к файлу");
const QString MessagingSettingsModel::chooseFileLabel = QStringLiteral("Выбрать файл");
const QString MessagingSettingsModel::prepareLabel = QStringLiteral("Подготовить отправку");
const QString MessagingSettingsModel::outboxHeading = QStringLiteral("Отправки");
const QString MessagingSettingsModel::confirmLabel = QStringLiteral("Подтвердить эту отправку");
const QString MessagingSettingsModel::contactsDialogTitle = QStringLiteral("Выберите точного получателя");
const QString MessagingSettingsModel::noContactsText = QStringLiteral("Совпадений нет");
const QString MessagingSettingsModel::whatsappNote = QStringLiteral("Экспериментальное подключение WhatsApp Web, неофициальный адаптер. Используется отдельная сессия, не данные вашего браузера.");
const QString MessagingSettingsModel::searchNote = QStringLiteral("Выберите получателя из списка ниже, сохраните права чтения, затем найдите сообщение. Доступны облачные чаты подключённого аккаунта, даже если вы общались в них с телефона.");
const QString MessagingSettingsModel::anyRecipientSubtitle = QStringLiteral("Можно указать любой номер или контакт без добавления в список. Права на текст, файлы и подтверждение действуют отдельно.");

// Both pickers are replaceable functions. The file picker defaults to the desktop's dialog; the
// contact picker defaults to "nothing chosen", with which findContacts() adds no recipient.
MessagingSettingsModel::MessagingSettingsModel(QString directory, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
    , m_clock(clock)
    , m_chooseFile([] { return DesktopPlatform::chooseFile(); })
    , m_pickContact([](JsonArray) -> QCoro::Task<std::optional<JsonObject>> { co_return std::nullopt; })
{
    // The first load starts right here, because a QCoro task runs up to its first suspension
    // without being awaited. The changed() it emits at once comes before a creator can have
    // connected to the signal.
    refresh();
    m_timer = m_clock.startTimer(refreshPeriod, false);
    // Periodic refreshes are quiet: a failure shows no error and an error already on the page
    // stays. A tick that falls into a running action is dropped, and the next one tries again.
    connect(m_timer.get(), &Timer::timeout, this, [this] {
        if (!m_busy)
            refresh(true);
    });
}

MessagingSettingsModel::~MessagingSettingsModel() = default;

// Ends the page's life while the object may still exist. With m_shown off, run() starts nothing
// new and an action still under way finishes without setting an error or emitting its final
// changed(). The fields are wiped because they can hold a password, a login code or the API hash.
void MessagingSettingsModel::close()
{
    m_shown = false;
    m_timer.reset();
    for (QString &text : m_fields)
        text.clear();
}

// Creates the client on first use and keeps it in a shared_ptr, so that call() and startService()
// can hold their own reference across a suspension.
MessagingLocalApi &MessagingSettingsModel::api()
{
    if (!m_api)
        m_api = std::make_shared<MessagingLocalApi>(m_directory, m_clock);
    return *m_api;
}

// Finds the chosen messenger's record in the "accounts" array of the last status; the first match
// wins. Returns a copy, and an empty object when the status has no such record, so callers can
// look up members without a check of their own.
Json MessagingSettingsModel::account() const
{
    if (const Json *accounts = jsonMember(m_status, "accounts"); accounts && accounts->is_array()) {
        for (const Json &record : *accounts) {
            if (jsonMemberTextForm(record, "id") == m_messenger)
                return record.is_object() ? record : Json::object();
        }
    }
    return Json::object();
}

// Unlike "accounts", "providers" is an object keyed by the messenger's name, so the record is
// looked up directly. A missing or malformed record gives an empty object.
Json MessagingSettingsModel::provider() const
{
    const Json *providers = jsonMember(m_status, "providers");
    const Json *record = providers ? jsonMember(*providers, m_messenger.toStdString()) : nullptr;
    return record && record->is_object() ? *record : Json::object();
}

// An absent state, or one that is not a string, becomes an empty string, which statusLine() words
// as not connected.
QString MessagingSettingsModel::providerState() const
{
    return jsonMemberAs<QString>(provider(), "state").value_or(QString());
}

QString MessagingSettingsModel::statusLine() const
{
    const QString state = providerState();
    if (state == QLatin1String("ready")) {
        // The label is optional in the record; without it the line falls back to the messenger's
        // key, for example "Подключён: telegram".
        const std::optional<QString> label = jsonMemberTextForm(provider(), "label");
        return QStringLiteral("Подключён: ") + (label ? *label : m_messenger);
    }
    if (state == QLatin1String("qr_required"))
        return telegram() ? QStringLiteral("Telegram на телефоне → Настройки → Устройства → Подключить устройство")
                          : QStringLiteral("Отсканируйте QR-код через WhatsApp → Связанные устройства");
    if (state == QLatin1String("qr_expired"))
        return QStringLiteral("QR-код истёк. Получите новый");
    if (state == QLatin1String("password_required"))
        return passwordText;
    if (state == QLatin1String("login_failed"))
        return QStringLiteral("Не удалось войти. Получите новый QR-код");
    if (state == QLatin1String("connecting"))
        return QStringLiteral("Подключение…");
    if (state == QLatin1String("login_required"))
        return QStringLiteral("Нужен вход в аккаунт");
    // Also reached for an empty state and for a state name this list does not know.
    return QStringLiteral("Аккаунт не подключён");
}

// Decodes the QR picture the last status carried. No value means the provider record holds no text
// for it.
std::optional<QByteArray> MessagingSettingsModel::qrPng() const
{
    const std::optional<QString> text = jsonMemberAs<QString>(provider(), "qr_png");
    if (!text)
        return std::nullopt;
    // Accepts a data URL as well as bare Base64. From "data:image/png;base64,iVBO" the part after
    // the last comma, "iVBO", is decoded; without a comma lastIndexOf gives -1, so mid(0) takes
    // the whole text.
    return QByteArray::fromBase64(text->mid(text->lastIndexOf(QLatin1Char(',')) + 1).toLatin1());
}

// Reads the local, possibly unsaved choice, not the service's record. Keys are compared by their
// characters, so the caller's pointer need not come from permissionKeys; an unknown key reads as
// off.
bool MessagingSettingsModel::permission(const char *key) const
{
    for (size_t index = 0; index < permissionKeys.size(); ++index) {
        if (std::strcmp(permissionKeys[index], key) == 0)
            return m_permissions[index];
    }
    return false;
}

bool MessagingSettingsModel::accountEmpty() const
{
    return account().empty();
}

// Looks at the permission in the account record rather than at m_permissions: ticking history_read
// has no effect here until it is saved and a refresh has brought it back.
bool MessagingSettingsModel::canSearch() const
{
    return m_selected && jsonMemberAs<bool>(account(), "history_read").value_or(false);
}

// As in canSearch(), the saved permission decides, not the current tick.
bool MessagingSettingsModel::canDownload() const
{
    return jsonMemberAs<bool>(account(), "download_files").value_or(false);
}

bool MessagingSettingsModel::canSend() const
{
    return m_selected.has_value();
}

// Builds the lines for one outbox entry: sender and recipient, the message if there is one, the
// file if there is one, then the state. Account "telegram" and recipient "me" start it with
// "telegram → me". A missing value is written as "null" so that the line keeps its shape.
QStringList MessagingSettingsModel::outboxLines(const Json &item)
{
    const Json *found = jsonMember(item, "payload");
    const Json payload = found && found->is_object() ? *found : Json::object();
    const auto text = [](const Json &object, const char *key) { return jsonMemberTextForm(object, key).value_or(QStringLiteral("null")); };
    QStringList lines{text(payload, "account") + QStringLiteral(" → ") + text(payload, "recipient_id")};
    if (const QString message = jsonMemberTextForm(payload, "text").value_or(QString()); !message.isEmpty())
        lines << message;
    const std::optional<QString> attachment = jsonMemberTextForm(payload, "attachment_id");
    // An empty id is what send() writes when no file is staged, and it alone suppresses the line.
    // An absent optional compares unequal to an empty string, so an entry without the member still
    // gets one. The stored file name is preferred to the id.
    if (attachment != QString()) {
        const std::optional<QString> name = jsonMemberTextForm(item, "attachment_name");
        lines << QStringLiteral("Файл: ") + (name ? *name : attachment.value_or(QStringLiteral("null")));
    }
    // Three states have their own wording; any other value, or none, is described as still being
    // sent.
    const QString state = jsonMemberTextForm(item, "state").value_or(QString());
    if (state == QLatin1String("sent"))
        lines << QStringLiteral("Мессенджер принял отправку. Прочтение получателем не подтверждено.");
    else if (state == QLatin1String("unknown"))
        lines << QStringLiteral("Результат неизвестен. Автоматического повтора нет.");
    else if (state == QLatin1String("needs_confirmation"))
        lines << QStringLiteral("Ожидает вашего подтверждения");
    else
        lines << QStringLiteral("Отправка выполняется");
    return lines;
}

// Returns title and subtitle for a search hit. The attachment's name is the title when there is
// one, otherwise the message text; the subtitle joins the date and the message id, such as "… ·
// сообщение 17".
std::pair<QString, QString> MessagingSettingsModel::resultLines(const Json &item)
{
    const Json *attachment = jsonMember(item, "attachment");
    const std::optional<QString> name = attachment ? jsonMemberTextForm(*attachment, "name") : std::nullopt;
    const QString title = name ? *name : jsonMemberTextForm(item, "text").value_or(QString());
    return {title, jsonMemberTextForm(item, "date").value_or(QString()) + QStringLiteral(" · сообщение ")
                       + jsonMemberTextForm(item, "message_id").value_or(QStringLiteral("null"))};
}

// Emits nothing and leaves m_unsaved alone, since field texts are not part of the permissions that
// a refresh would overwrite.
void MessagingSettingsModel::setField(Field which, const QString &text)
{
    m_fields[size_t(which)] = text;
}

// Changes the local copy. Setting m_unsaved keeps the next periodic refresh from putting the
// service's value back before the user saves.
void MessagingSettingsModel::setPermission(const char *key, bool on)
{
    for (size_t index = 0; index < permissionKeys.size(); ++index) {
        if (std::strcmp(permissionKeys[index], key) == 0)
            m_permissions[index] = on;
    }
    m_unsaved = true;
    emit changed();
}

// Switches the page to another account using the status already held, without a request. Unsaved
// edits of the previous account are given up.
void MessagingSettingsModel::chooseMessenger(const QString &messenger)
{
    m_messenger = messenger;
    m_unsaved = false;
    m_selected.reset();
    m_fields[size_t(Field::Recipient)].clear();
    // Has to come after m_messenger is set, because account() looks the record up by it. With the
    // selection reset above, the first recipient of the new account becomes the selected one.
    loadPermissions();
    emit changed();
}

// Removes the recipient from the local list; the service learns of it when permissions() sends the
// list. If it was the selected one, nothing is selected until another choice or a reload of the
// permissions.
void MessagingSettingsModel::removeRecipient(const QString &id)
{
    std::erase_if(m_recipients, [&id](const Json &recipient) { return jsonMemberTextForm(recipient, "id") == id; });
    m_unsaved = true;
    if (m_selected == id)
        m_selected.reset();
    emit changed();
}

void MessagingSettingsModel::selectRecipient(const QString &id)
{
    m_selected = id;
    emit changed();
}

// Shares m_selected with selectRecipient(), so the chat searched is also the recipient of the next
// send. The hits and the download notice belong to the former chat and are dropped with it.
void MessagingSettingsModel::chooseSearchChat(const QString &id)
{
    m_selected = id;
    m_results.clear();
    m_downloadNotice.clear();
    emit changed();
}

// Forgets the uploaded file here without telling the service; the next send() then carries an
// empty attachment id.
void MessagingSettingsModel::dropStaged()
{
    m_staged.reset();
    emit changed();
}

// Replaces the local edits with the chosen account's record from m_status. Callers run it when
// there is nothing unsaved to lose or when the edits are meant to go.
void MessagingSettingsModel::loadPermissions()
{
    const Json record = account();
    for (size_t index = 0; index < permissionKeys.size(); ++index) {
        const std::optional<bool> value = jsonMemberAs<bool>(record, permissionKeys[index]);
        // The confirmation defaults to on and the other permissions to off. With an empty record
        // value is nullopt: nullopt != false is true, so require_confirmation is set, while
        // nullopt == true is false. Turning confirmation off thus takes an explicit false.
        m_permissions[index] = std::strcmp(permissionKeys[index], "require_confirmation") == 0 ? value != false : value == true;
    }
    m_recipients = objectsOf(jsonMember(record, "recipients"));
    // A selection still in the list survives a refresh. Otherwise the first recipient takes its
    // place, or none if the list is empty.
    if (!m_selected || !listed(m_recipients, *m_selected)) {
        if (m_recipients.empty())
            m_selected.reset();
        else
            m_selected = jsonMemberTextForm(m_recipients.front(), "id").value_or(QStringLiteral("null"));
    }
}

// Adds a resolved or picked contact to the local list and selects it. A contact already listed is
// not added twice, but it is still selected and the permissions still count as unsaved.
void MessagingSettingsModel::takeRecipient(const Json &found)
{
    const QString id = jsonMemberTextForm(found, "id").value_or(QStringLiteral("null"));
    // Keeps just id and title of what the service returned. The id stays in its original JSON
    // type, so it goes back in the same form when the list is saved.
    if (!listed(m_recipients, id))
        m_recipients.push_back({{"id", jsonMember(found, "id") ? *jsonMember(found, "id") : Json()},
                                {"title", jsonMember(found, "title") ? *jsonMember(found, "title") : Json("")}});
    m_selected = id;
    m_unsaved = true;
}

// Sends one request for an action. The arguments are taken by value because they must outlive the
// caller's temporaries while the coroutine is suspended.
QCoro::Task<JsonObject> MessagingSettingsModel::call(QString path, QByteArray method, std::optional<Json> value,
                                                     std::optional<QByteArray> bytes)
{
    // A QPointer turns null when the model is destroyed, which can happen during the await below.
    // Members may be touched again once it has been checked.
    const QPointer<MessagingSettingsModel> self(this);
    api();
    // Held by the request, so that it may finish after the page went.
    const std::shared_ptr<MessagingLocalApi> client = m_api;
    QCoro::Task<JsonObject> request =
        client->request(std::move(path), {.method = std::move(method), .value = std::move(value), .bytes = std::move(bytes)});
    JsonObject reply = co_await std::move(request);
    // Gone unwinds the calling steps past the lines that would use the destroyed model, up to
    // run(). That is why steps awaiting call() need no check of their own, while those awaiting
    // something else make one.
    if (!self)
        throw Gone{};
    co_return std::move(reply);
}

// Runs one action from start to end. `action` is a by-value parameter for a reason: the lambdas
// passed in are coroutines that read their captures through the closure, so it has to live in this
// frame until they finish.
QCoro::Task<> MessagingSettingsModel::run(std::function<QCoro::Task<>()> action, bool quiet)
{
    // A call made during another action, or after close(), returns at once and is not queued.
    // Steps inside an action therefore use refreshSteps(): refresh() would come back here, find
    // m_busy set and do nothing.
    if (!m_shown || m_busy)
        co_return;
    const QPointer<MessagingSettingsModel> self(this);
    // Set before changed() is emitted, so that listeners already see the model as busy.
    m_busy = true;
    if (!quiet)
        m_error.reset();
    emit changed();
    std::optional<QString> failure;
    try {
        auto acting = action();
        co_await std::move(acting);
    } catch (const Gone &) {
        // The model no longer exists, so m_busy is not reset and nothing is emitted.
        co_return;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // Gone does not cover every way out: a request that fails after the model was destroyed
    // arrives as an ordinary exception, so the pointer is checked again before members are used.
    if (!self)
        co_return;
    // The failure of a quiet refresh is dropped here, and after close() there is no page to show
    // one on.
    if (failure && m_shown && !quiet)
        m_error = failure;
    // Reached after success, failure and an early co_return of the action alike; without it later
    // actions would be refused. It is reset before changed() so that listeners see the model idle.
    m_busy = false;
    if (m_shown)
        emit changed();
}

// Fetches status and outbox one after the other and stores neither until both replies are in. Runs
// inside an action that run() has already marked busy.
QCoro::Task<> MessagingSettingsModel::refreshSteps()
{
    auto requesting = call(QStringLiteral("/api/status"));
    JsonObject status = co_await std::move(requesting);
    auto requesting2 = call(QStringLiteral("/api/outbox"));
    const JsonObject outbox = co_await std::move(requesting2);
    const auto items = outbox.find("items");
    // Checked before the assignments below, since a reply without the list would otherwise empty
    // the outbox on the page.
    if (items == outbox.end() || !items->second.is_array())
        throw ValidationFailure(QStringLiteral("Служба не прислала список отправок"));
    // Taken together: a failed refresh keeps the status and the outbox of the last good one.
    m_status = std::move(status);
    m_outbox = objectsOf(&items->second);
    // Reads m_status, so it follows the assignment. Skipped while there are unsaved edits, which a
    // refresh would otherwise undo.
    if (!m_unsaved)
        loadPermissions();
}

// The entry for the constructor, the timer and the page; `quiet` decides in run() whether an error
// is cleared or shown.
QCoro::Task<> MessagingSettingsModel::refresh(bool quiet)
{
    return run(
        [this]() -> QCoro::Task<> {
            auto refreshing = refreshSteps();
            co_await std::move(refreshing);
        },
        quiet);
}

QCoro::Task<> MessagingSettingsModel::startService()
{
    return run([this]() -> QCoro::Task<> {
        const QPointer<MessagingSettingsModel> self(this);
        // The comma expression first makes sure the client exists and then copies the shared
        // pointer, which keeps the client alive through start() even if the model is destroyed
        // meanwhile.
        const std::shared_ptr<MessagingLocalApi> client = (api(), m_api);
        auto starting = client->start();
        co_await std::move(starting);
        if (!self)
            throw Gone{};
        // Gives the service a second after starting before the first status request. This wait and
        // start() do not go through call(), hence the two checks that throw Gone.
        auto waiting = m_clock.sleep(std::chrono::seconds(1));
        co_await std::move(waiting);
        if (!self)
            throw Gone{};
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

// Registers the application's parameters if given, asks for a QR code, then refreshes so that
// qrPng() has the picture.
QCoro::Task<> MessagingSettingsModel::connectTelegram()
{
    return run([this]() -> QCoro::Task<> {
        const QString apiId = field(Field::ApiId);
        const QString apiHash = field(Field::ApiHash);
        Json body = Json::object();
        // With both fields empty the body stays {}, so a connection can be asked for without
        // entering the parameters again. One filled field is enough to send both.
        if (!apiId.isEmpty() || !apiHash.isEmpty()) {
            bool number = false;
            const qint64 id = apiId.trimmed().toLongLong(&number);
            // An id that does not parse is sent as 0: " 12345 " gives 12345, "12a" gives 0.
            // Judging it is left to the service.
            body = {{"api_id", number ? id : 0}, {"api_hash", apiHash.trimmed().toStdString()}};
        }
        auto requesting = call(QStringLiteral("/api/connect/telegram"), "POST", body);
        co_await std::move(requesting);
        // Wiped once the service has taken it; a failed request throws before this line and leaves
        // the hash in the field for another try. The changed() after it lets the page show this
        // before the QR request.
        m_fields[size_t(Field::ApiHash)].clear();
        emit changed();
        auto requesting2 = call(QStringLiteral("/api/telegram/qr"), "POST", Json::object());
        co_await std::move(requesting2);
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> MessagingSettingsModel::newQrCode()
{
    // The reply to the QR request is not used: the new picture reaches the page through the
    // provider record that refreshSteps() fetches.
    return run([this]() -> QCoro::Task<> {
        auto requesting = call(QStringLiteral("/api/telegram/qr"), "POST", Json::object());
        co_await std::move(requesting);
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> MessagingSettingsModel::requestCode()
{
    // No refresh follows, and the number stays in its field, so a code can be requested again
    // without retyping it.
    return run([this]() -> QCoro::Task<> {
        auto requesting = call(QStringLiteral("/api/telegram/code"), "POST", Json{{"phone", trimmed(field(Field::Phone)).toStdString()}});
        co_await std::move(requesting);
    });
}

QCoro::Task<> MessagingSettingsModel::login()
{
    return run([this]() -> QCoro::Task<> {
        // The code is trimmed but the password goes out as typed, since spaces can belong to it.
        const Json body{{"code", trimmed(field(Field::Code)).toStdString()}, {"password", field(Field::Password).toStdString()}};
        auto requesting = call(QStringLiteral("/api/telegram/login"), "POST", body);
        const JsonObject reply = co_await std::move(requesting);
        // Both secrets are cleared as soon as a reply arrives, whatever state it reports. A
        // request that throws leaves them in place.
        m_fields[size_t(Field::Code)].clear();
        m_fields[size_t(Field::Password)].clear();
        const auto state = reply.find("state");
        // A reply can arrive without the sign-in being complete. The refusal passes through run()
        // to become the page's message, and the refresh below is skipped.
        if (state != reply.end() && state->second == "password_required")
            throw StateRefusal(passwordText);
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> MessagingSettingsModel::connectWhatsapp()
{
    // As with Telegram, the QR code comes with the status fetched afterwards, not with this reply.
    return run([this]() -> QCoro::Task<> {
        auto requesting = call(QStringLiteral("/api/connect/whatsapp"), "POST", Json::object());
        co_await std::move(requesting);
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

// Saves the whole local state: the seven switches, the recipients and a new expiry, so each save
// starts the seven days again.
QCoro::Task<> MessagingSettingsModel::permissions()
{
    return run([this]() -> QCoro::Task<> {
        Json body = Json::object();
        for (size_t index = 0; index < permissionKeys.size(); ++index)
            body[permissionKeys[index]] = m_permissions[index];
        // 604'800'000 ms is 7 × 24 × 3600 × 1000. The sum is converted to seconds: a clock at
        // 1'000'000 ms gives 605'800'000 / 1000.0 = 605800.0.
        body["expires"] = double(m_clock.wallMs() + 604'800'000) / 1000.0;
        body["recipients"] = m_recipients;
        auto requesting = call(QStringLiteral("/api/permissions/") + m_messenger, "PUT", body);
        co_await std::move(requesting);
        // Cleared after the service accepted the edits, so a failed save keeps them, and before
        // the refresh, so that loadPermissions() takes over the record as the service stored it.
        m_unsaved = false;
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> MessagingSettingsModel::revoke()
{
    return run([this]() -> QCoro::Task<> {
        auto requesting = call(QStringLiteral("/api/revoke/") + m_messenger, "POST");
        co_await std::move(requesting);
        // Unsaved edits go as well: left set, the flag would stop the refresh from showing the
        // revoked permissions.
        m_unsaved = false;
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> MessagingSettingsModel::signOut()
{
    return run([this]() -> QCoro::Task<> {
        auto requesting = call(QStringLiteral("/api/disconnect/") + m_messenger, "POST");
        co_await std::move(requesting);
        // Lets the refresh replace the local permissions with what the service reports after the
        // sign-out.
        m_unsaved = false;
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

// Has the service look up the typed recipient and adds the answer to the local list. There is no
// refresh, as nothing is saved yet; permissions() does that.
QCoro::Task<> MessagingSettingsModel::resolve()
{
    return run([this]() -> QCoro::Task<> {
        auto requesting = call(QStringLiteral("/api/resolve/") + m_messenger, "POST",
                                               Json{{"query", trimmed(field(Field::Recipient)).toStdString()}});
        const JsonObject reply = co_await std::move(requesting);
        takeRecipient(Json(reply));
    });
}

QCoro::Task<> MessagingSettingsModel::findContacts()
{
    return run([this]() -> QCoro::Task<> {
        // The query travels in the URL, so it is encoded: a phone number's "+" becomes "%2B"
        // instead of being read as a space.
        auto requesting = call(QStringLiteral("/api/contacts/") + m_messenger + QStringLiteral("?query=")
                                               + component(trimmed(field(Field::Recipient))));
        const JsonObject reply = co_await std::move(requesting);
        // The page may have been closed during the request; the picker is then not opened.
        if (!m_shown)
            co_return;
        const auto items = reply.find("items");
        const JsonArray found = objectsOf(items == reply.end() ? nullptr : &items->second);
        const QPointer<MessagingSettingsModel> self(this);
        // The model stays busy while the picker is open, so periodic refreshes pause. The picker
        // is not awaited through call(), so the model's existence is checked afterwards.
        auto picking = m_pickContact(found);
        const std::optional<JsonObject> chosen = co_await std::move(picking);
        if (!self)
            throw Gone{};
        // Closing the picker without a choice leaves the recipients as they were.
        if (chosen)
            takeRecipient(Json(*chosen));
    });
}

QCoro::Task<> MessagingSettingsModel::search()
{
    return run([this]() -> QCoro::Task<> {
        // Copied before the request, because m_selected can change while it is under way:
        // selectRecipient() does not wait for m_busy.
        const std::optional<QString> chat = m_selected;
        auto requesting = call(QStringLiteral("/api/history/telegram"), "POST",
                                               Json{{"account", "telegram"},
                                                    {"recipient_id", chat ? Json(chat->toStdString()) : Json()},
                                                    {"query", trimmed(field(Field::Search)).toStdString()},
                                                    {"limit", 10}});
        const JsonObject reply = co_await std::move(requesting);
        // Remembers which chat the hits came from. download() uses it instead of m_selected, since
        // message ids have to be paired with the chat that was searched.
        m_searchChat = chat;
        const auto items = reply.find("items");
        m_results = objectsOf(items == reply.end() ? nullptr : &items->second);
    });
}

QCoro::Task<> MessagingSettingsModel::download(int result)
{
    return run([this, result]() -> QCoro::Task<> {
        // `result` is a position in m_results; a list that has become shorter since the press
        // makes the action end without a request.
        if (result < 0 || result >= int(m_results.size()))
            co_return;
        // A copy held in the coroutine frame; the pointers taken next point into it, not into
        // m_results.
        const Json item = m_results[size_t(result)];
        const Json *attachment = jsonMember(item, "attachment");
        const Json *media = attachment ? jsonMember(*attachment, "media_id") : nullptr;
        const Json *message = jsonMember(item, "message_id");
        auto requesting = call(
            QStringLiteral("/api/download/telegram"), "POST",
            Json{{"account", "telegram"},
                 {"recipient_id", m_searchChat ? Json(m_searchChat->toStdString()) : Json()},
                 {"message_id", message ? *message : Json()},
                 {"media_id", media ? *media : Json()}});
        const JsonObject reply = co_await std::move(requesting);
        const auto saved = reply.find("attachment");
        const std::optional<QString> name = saved == reply.end() ? std::nullopt : jsonMemberTextForm(saved->second, "name");
        // Reports the name the service gave the saved file, which need not be the one shown in the
        // search hit.
        m_downloadNotice = QStringLiteral("Скачано в Kelvaro: ") + name.value_or(QStringLiteral("null"));
    });
}

QCoro::Task<> MessagingSettingsModel::chooseFile()
{
    return run([this]() -> QCoro::Task<> {
        const QPointer<MessagingSettingsModel> self(this);
        auto choosing = m_chooseFile();
        const std::optional<QString> path = co_await std::move(choosing);
        // The dialog can outlast the model, and it is not awaited through call().
        if (!self)
            throw Gone{};
        // A cancelled dialog keeps a file staged earlier.
        if (!path)
            co_return;
        QFile file(*path);
        // Looks at the size before opening, so an oversized file is refused without being read. A
        // file of exactly largestFile bytes passes.
        if (QFileInfo(*path).size() > largestFile)
            throw ValidationFailure(fileTooLargeText);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Не удалось прочитать файл: ") + fileErrorText(file));
        // Read with the same cap: a file that grew since its size was looked at is not sent cut.
        const QByteArray bytes = file.read(largestFile + 1);
        // The read asks for one byte beyond the limit to tell the two cases apart: a file at the
        // limit gives largestFile bytes and passes, a longer one gives largestFile + 1 and is
        // refused.
        if (bytes.size() > largestFile)
            throw ValidationFailure(fileTooLargeText);
        // Sends the bare file name, so the local folder path stays on this computer.
        const QString name = QFileInfo(*path).fileName();
        auto requesting = call(QStringLiteral("/api/attachments?name=") + component(name), "POST", std::nullopt, bytes);
        JsonObject reply = co_await std::move(requesting);
        // The upload replaces a file staged before. The reply's "id" is what send() later refers
        // to; the bytes are not sent again.
        m_staged = std::move(reply);
    });
}

QCoro::Task<> MessagingSettingsModel::send()
{
    return run([this]() -> QCoro::Task<> {
        // The draft names the revision of the saved permissions, so edits on the page that the
        // service has not seen would not apply to it.
        if (m_unsaved)
            throw StateRefusal(unsavedText);
        const Json record = account();
        const Json *revision = jsonMember(record, "revision");
        // No selected recipient or no known revision goes out as null, while no staged file is an
        // empty string, the value outboxLines() treats as no attachment.
        Json body{{"account", m_messenger.toStdString()},
                  {"recipient_id", m_selected ? Json(m_selected->toStdString()) : Json()},
                  {"text", field(Field::Message).toStdString()},
                  {"attachment_id", m_staged && m_staged->count("id") ? m_staged->at("id") : Json("")},
                  {"permission_revision", revision ? *revision : Json()}};
        auto requesting = call(QStringLiteral("/api/drafts"), "POST", body);
        co_await std::move(requesting);
        // Message and file are dropped after the draft was accepted; if the request fails, both
        // remain for another try. The refresh then brings the new entry into the outbox.
        m_fields[size_t(Field::Message)].clear();
        m_staged.reset();
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> MessagingSettingsModel::confirm(int item)
{
    return run([this, item]() -> QCoro::Task<> {
        // `item` is a position in m_outbox as last fetched; one outside the list ends the action
        // without a request.
        if (item < 0 || item >= int(m_outbox.size()))
            co_return;
        const QString id = jsonMemberTextForm(m_outbox[size_t(item)], "id").value_or(QStringLiteral("null"));
        // The id becomes one path segment, so it is encoded: "a/b" goes out as "a%2Fb" and cannot
        // add a segment.
        auto requesting = call(QStringLiteral("/api/confirm/") + component(id), "POST");
        co_await std::move(requesting);
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

} // namespace brevanta
