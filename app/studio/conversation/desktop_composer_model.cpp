/*
 * Holds the composer's state: the attachments of each project, the full access choice, and the
 * flags that keep attaching and sending apart. Attaching copies the chosen file into a new private
 * folder under the profile, registers the copy and lists it under the project that was selected at
 * the start. Sending passes the access choice and the list to the submit action and takes the
 * files off only when that reports success. Both are coroutines that check after each wait whether
 * the model still exists.
 */
#include "app/studio/conversation/desktop_composer_model.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/host/chat_attachment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace brevanta {

namespace {

constexpr qint64 largestInputFile = 64 * 1024;
// One text for every refusal: an unusual name, no regular file, an empty or too large one, or one
// that grew during the copy. Its size is plain text and has to be kept in step with
// largestAttachment.
const QString unusualFile = QStringLiteral("Выберите файл до 25 МиБ с обычным именем");

QString inputFile(const QString &profileDirectory)
{
    return profileDirectory + QStringLiteral("/desktop-input.json");
}

// Closes a descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by then it might belong to another open file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads errno itself, so it has to be called straight after the failed system call, before another
// one can overwrite it.
[[noreturn]] void failOn(const QString &what, const QString &path)
{
    throw FileFailure(FileFailure::Kind::System, QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(strerror(errno))),
                      errno);
}

// Copies at most the size limit of `source` into a new file `target` created with mode 600.
void copyPrivately(const QString &source, const QString &target)
{
    const Descriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        failOn(QStringLiteral("Не удалось открыть"), source);
    // O_EXCL makes the call fail if the target exists, so no earlier file is overwritten. The mode
    // is given at creation, so there is no moment with wider rights.
    const Descriptor out(
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        failOn(QStringLiteral("Не удалось создать"), target);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        // A signal interrupted the read before any data came; nothing is lost by asking again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failOn(QStringLiteral("Не удалось прочитать"), source);
        if (got == 0)
            break;
        // Counted before the block is written, so the block that crosses the limit does not reach
        // the target.
        copied += got;
        // The file grew after it was checked.
        if (copied > DesktopComposerModel::largestAttachment) {
            ::unlink(QFile::encodeName(target).constData());
            throw ValidationFailure(unusualFile);
        }
        // write may take less than it was given: if 40000 of 65536 bytes go out, the next round
        // offers the other 25536.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out.get(), buffer.constData() + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                failOn(QStringLiteral("Не удалось записать"), target);
            written += put;
        }
    }
    // Waits until the content has reached the disk, so an error that shows up only then still
    // fails the copy.
    if (::fsync(out.get()) != 0)
        failOn(QStringLiteral("Не удалось записать"), target);
}

// "<microseconds>-<secure random below 2^30>".
QString attachmentFolderName(const Clock &clock)
{
    const QByteArray bytes = randomBytes(4);
    // The mask keeps the low 30 bits, 0 to 1073741823. The time is milliseconds times 1000, so
    // 1700000000123 becomes 1700000000123000, and two folders made in the same millisecond differ
    // only by the random part.
    const quint32 random = qFromLittleEndian<quint32>(bytes.constData()) & 0x3FFFFFFFu;
    return QStringLiteral("%1-%2").arg(clock.wallMs() * 1000).arg(random);
}

} // namespace

const QString DesktopComposerModel::newProjectKey = QStringLiteral("new");
const QString DesktopComposerModel::attachLabel = QStringLiteral("Прикрепить файл");
const QString DesktopComposerModel::unavailableDictation
    = QStringLiteral("Распознавание сейчас недоступно. Проверьте подключение к устройству с распознаванием речи.");

// A missing, oversized or malformed file gives false, as does a missing member, so full access
// starts switched on only when the file plainly says so.
bool savedFullAccess(const QString &profileDirectory)
{
    try {
        const Json saved = parseJson(readRegularFile(inputFile(profileDirectory), largestInputFile), largestInputFile);
        return jsonMemberAs<bool>(saved, "full_access") == true;
    } catch (const std::exception &) {
        return false;
    }
}

// The saved choice is read through m_profileDirectory, as the parameter has been moved from by
// then; that member therefore has to be declared before m_fullAccess.
DesktopComposerModel::DesktopComposerModel(QString profileDirectory, SubmitAction submit,
                                           FileExchange::FileChooser chooser, ComposerHostState host, Clock &clock,
                                           QObject *parent)
    : QObject(parent)
    , m_profileDirectory(std::move(profileDirectory))
    , m_submit(std::move(submit))
    , m_chooser(std::move(chooser))
    , m_host(std::move(host))
    , m_clock(clock)
    , m_fullAccess(savedFullAccess(m_profileDirectory))
{
}

void DesktopComposerModel::setHostState(ComposerHostState host)
{
    // The controller may report changes that do not matter here; an equal state ends quietly and
    // spares the composer a redraw.
    if (host == m_host)
        return;
    m_host = std::move(host);
    emit changed();
}

QString DesktopComposerModel::attachmentKey() const
{
    return m_host.selectedId.value_or(newProjectKey);
}

// Returns a copy for the current key, and looks it up with find so that a mere question adds no
// entry.
std::vector<ChatAttachment> DesktopComposerModel::attached() const
{
    const auto found = m_attachments.find(attachmentKey());
    return found == m_attachments.end() ? std::vector<ChatAttachment>() : found->second;
}

bool DesktopComposerModel::canAct() const
{
    return !m_host.busy && !m_host.switchingProject && !m_sending && !m_attaching;
}

// Looser than canAct: the user may go on typing while a file is being attached or the project is
// switching.
bool DesktopComposerModel::fieldEnabled() const
{
    return !m_host.busy && !m_sending;
}

bool DesktopComposerModel::canSend() const
{
    return canAct() && m_host.connected && m_host.signedIn;
}

QString DesktopComposerModel::dataDirectory() const
{
    return QFileInfo(m_profileDirectory).absolutePath();
}

// Works in a fixed order: refuse a linked root, create it, compare the real paths, then make a new
// folder and copy into it. It throws on the first step that fails, and the caller shows the
// reason.
QString DesktopComposerModel::copyIntoProfile(const QString &source, const QString &name) const
{
    const QString root = m_profileDirectory + QStringLiteral("/desktop_attachments");
    if (QFileInfo(root).isSymLink())
        throw ValidationFailure(QStringLiteral("Недопустимая папка вложений"));
    makePrivateDirectory(root);
    const QString resolved = QFileInfo(root).canonicalFilePath();
    const QString profile = QFileInfo(m_profileDirectory).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. The slash matters: /data/p2/x
    // begins with /data/p but not with /data/p/, so a neighbour with a longer name is refused.
    if (resolved.isEmpty() || profile.isEmpty() || !resolved.startsWith(profile + QLatin1Char('/')))
        throw ValidationFailure(QStringLiteral("Вложение вне профиля"));
    const QString folder = resolved + QLatin1Char('/') + attachmentFolderName(m_clock);
    // mkdir fails if the folder exists, so each attachment has a folder to itself and two files of
    // the same name do not collide.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        failOn(QStringLiteral("Не удалось создать"), folder);
    const QString copy = folder + QLatin1Char('/') + name;
    copyPrivately(source, copy);
    return copy;
}

QCoro::Task<> DesktopComposerModel::attach()
{
    if (m_attaching || m_sending || m_host.busy)
        co_return;
    // Taken before the wait: if the user selects another project while the dialog is open, the
    // file still goes to the one where attaching began.
    const QString key = attachmentKey();
    if (m_attachments[key].size() >= attachmentLimit) {
        m_error = QStringLiteral("Можно прикрепить до пяти файлов");
        emit changed();
        co_return;
    }
    const QPointer<DesktopComposerModel> alive(this);
    m_attaching = true;
    m_error.reset();
    emit changed();
    try {
        QCoro::Task<std::optional<FileExchange::ChosenFile>> choosing = FileExchange::choose(m_chooser);
        const std::optional<FileExchange::ChosenFile> chosen = co_await std::move(choosing);
        // When no file was chosen, the code goes straight to the end, clearing the flag without an
        // error.
        if (chosen && alive) {
            const QFileInfo file(chosen->path);
            // Sizes from 1 byte up to and including largestAttachment pass; an empty file is
            // refused.
            if (!safeTransferName(chosen->name) || !file.isFile() || file.size() < 1 || file.size() > largestAttachment)
                throw ValidationFailure(unusualFile);
            const QString copy = copyIntoProfile(chosen->path, chosen->name);
            QCoro::Task<ChatAttachment> registering
                = registerDocumentAttachment(dataDirectory(), ChatAttachment{chosen->name, copy}, m_clock);
            const ChatAttachment registered = co_await std::move(registering);
            if (alive)
                m_attachments[key].push_back(registered);
        }
    } catch (const std::exception &failure) {
        if (alive)
            m_error = QStringLiteral("Не удалось прикрепить файл: ") + failureText(failure);
    }
    if (!alive)
        co_return;
    // Reached after success, failure and a dialog without a choice alike; otherwise the flag would
    // block all further attaching and sending.
    m_attaching = false;
    emit changed();
}

// The text only decides whether there is anything to send and is not passed on; the submit action
// gets the access choice and the files. Blank text is accepted when at least one file is attached.
QCoro::Task<> DesktopComposerModel::send(QString text)
{
    if (m_sending || m_attaching || m_host.busy)
        co_return;
    const QString key = attachmentKey();
    // A copy, so the submit action and the clean-up afterwards work on the same files whatever
    // happens to the map meanwhile.
    const std::vector<ChatAttachment> sent = m_attachments[key];
    if (text.trimmed().isEmpty() && sent.empty())
        co_return;
    const QPointer<DesktopComposerModel> alive(this);
    m_sending = true;
    m_error.reset();
    emit changed();
    try {
        QCoro::Task<bool> submitting = m_submit(m_fullAccess, sent);
        const bool handed = co_await std::move(submitting);
        // If the action returns false or throws, the files stay listed for another try. They are
        // matched by path, since two attachments may share a name.
        if (handed && alive) {
            std::vector<ChatAttachment> &list = m_attachments[key];
            std::erase_if(list, [&sent](const ChatAttachment &attachment) {
                return std::any_of(sent.begin(), sent.end(),
                                   [&attachment](const ChatAttachment &gone) { return gone.path == attachment.path; });
            });
        }
    } catch (const std::exception &failure) {
        if (alive)
            m_error = failureText(failure);
    }
    if (!alive)
        co_return;
    // Done before changed is emitted, so the redraw already finds the remaining files under the
    // new project.
    keepWithCreatedProject(key);
    m_sending = false;
    emit changed();
}

// Moves files attached without a project to the one selected by the end of the send. With two
// waiting under the new-project key and one already under the project, the project ends up with
// three and the waiting entry is gone. A send that began inside a project changes nothing here.
void DesktopComposerModel::keepWithCreatedProject(const QString &key)
{
    if (key != newProjectKey || !m_host.selectedId)
        return;
    const auto waiting = m_attachments.find(key);
    if (waiting == m_attachments.end())
        return;
    std::vector<ChatAttachment> &list = m_attachments[*m_host.selectedId];
    list.insert(list.end(), waiting->second.begin(), waiting->second.end());
    m_attachments.erase(key);
}

void DesktopComposerModel::toggle()
{
    m_fullAccess = !m_fullAccess;
    // Emitted before the save, so the button follows at once, whether or not the file can be
    // written.
    emit changed();
    // The profile folder is not created for this; without it the choice lasts only as long as this
    // object.
    if (!QFileInfo(m_profileDirectory).isDir())
        return;
    try {
        writeStateFile(inputFile(m_profileDirectory), QByteArray::fromStdString(plainJson(Json{{"full_access", m_fullAccess}})),
                       QStringLiteral(".tmp"));
    } catch (const std::exception &) {
        // The choice stays in force for this composer even when it cannot be kept.
    }
}

void DesktopComposerModel::removeAttachment(int index)
{
    // Refused during a send or an attach, so the list does not change under an action that is
    // still running.
    if (!canAct())
        return;
    std::vector<ChatAttachment> &list = m_attachments[attachmentKey()];
    if (index < 0 || index >= int(list.size()))
        return;
    list.erase(list.begin() + index);
    emit changed();
}

QString DesktopComposerModel::hint() const
{
    // Looks at the connection alone: a host that is connected but not signed in gets the first
    // text, while canSend still says no.
    return m_host.connected ? QStringLiteral("Что поручить помощнику?")
                            : QStringLiteral("Опишите задачу. Для отправки подключите Codex.");
}

QString DesktopComposerModel::accessLine() const
{
    return m_fullAccess ? QStringLiteral("Полный доступ включён") : QStringLiteral("С подтверждением действий");
}

QString DesktopComposerModel::toggleTooltip() const
{
    return m_fullAccess ? QStringLiteral("Полный доступ включён — выключить") : QStringLiteral("Полный доступ выключен — включить");
}

QString DesktopComposerModel::sendLabel() const
{
    return m_sending ? QStringLiteral("Отправляем…") : QStringLiteral("Сделать");
}

} // namespace brevanta
