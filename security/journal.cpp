#include "security/journal.h"

#include <fcntl.h>

#include <system_error>

#include "security/crypto.h"
#include "security/encoding.h"
#include "security/json_writer.h"
#include "security/line_reader.h"
#include "security/map_find.h"
#include "security/patterns.h"
#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

constexpr std::size_t kReadBuffer = 524288;
constexpr const char *kLockName = "state.lock";
constexpr const char *kLogName = "actions.log";
constexpr const char *kRecoveryRequired = "journal_recovery_required";

// Absolute and lexically clean, without a trailing separator.
std::filesystem::path cleanAbsolute(const std::filesystem::path &dir)
{
    std::filesystem::path path = std::filesystem::absolute(dir).lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path;
}

// No component may be a symbolic link, and the directory must be private.
void checkDirectory(const std::filesystem::path &absolute)
{
    std::optional<struct stat> info;
    try {
        RejectUnless(posix::ResolvePath(absolute).native() == absolute.native(), "unsafe_journal_directory");
        info = posix::StatNoFollow(absolute);
    } catch (const std::system_error &) {
        throw Rejected("unsafe_journal_directory");
    }
    RejectUnless(info && S_ISDIR(info->st_mode), "unsafe_journal_directory");
    RejectUnless(!posix::GrantsOthers(info->st_mode), "nonprivate_journal");
}

// Nothing there, or a private regular file.
void privateRegular(const std::filesystem::path &path)
{
    std::optional<struct stat> info;
    try {
        info = posix::StatNoFollow(path);
    } catch (const std::system_error &) {
        throw Rejected("unsafe_journal_path");
    }
    if (!info)
        return;
    RejectUnless(S_ISREG(info->st_mode), "unsafe_journal_path");
    RejectUnless(!posix::GrantsOthers(info->st_mode), "nonprivate_journal");
}

// Any refusal of a replay step means the file needs an operator.
template <class Step>
auto orRecoveryRequired(Step step)
{
    try {
        return step();
    } catch (const Rejected &) {
        throw Rejected(kRecoveryRequired);
    }
}

std::string associatedData(std::uint64_t sequence, const std::string &previous)
{
    return Canonical(RowPlace{sequence, previous});
}

} // namespace

std::unique_ptr<Journal> openJournal(const std::filesystem::path &dir, ByteView key)
{
    RejectUnless(key.size() == kAesKeySize, "invalid_journal_key");
    const std::filesystem::path absolute = cleanAbsolute(dir);
    posix::CreateDirectories(absolute, 0700);
    checkDirectory(absolute);
    privateRegular(absolute / kLockName);
    privateRegular(absolute / kLogName);

    posix::FileHandle lock = posix::OpenNoFollow(absolute / kLockName, O_RDWR | O_CREAT, 0600);
    // Closing the only descriptor of the lock file on any way out releases the lock.
    RejectUnless(posix::TryLockExclusive(lock.fd()), "journal_in_use");
    posix::FileHandle file = posix::OpenNoFollow(absolute / kLogName, O_RDWR | O_APPEND | O_CREAT, 0600);
    posix::SyncDirectory(absolute);

    std::unique_ptr<Journal> journal(new Journal(std::move(lock), std::move(file), key));
    journal->replay();
    return journal;
}

Journal::Journal(posix::FileHandle lock, posix::FileHandle file, ByteView key)
    : m_lock(std::move(lock)), m_file(std::move(file)), m_cipher(std::in_place, key)
{
}

Journal::~Journal()
{
    try {
        Close();
    } catch (const std::exception &) {
        // A destructor has no one to report to; Close was the place to see the error.
    }
}

const ActionState *Journal::state(const std::string &id) const
{
    return FindOrNull(m_states, id);
}

void Journal::replay()
{
    LineReader reader(m_file.fd(), kReadBuffer);
    for (;;) {
        std::string_view line;
        LineReader::Status status;
        try {
            status = reader.next(line);
        } catch (const std::system_error &) {
            throw Rejected(kRecoveryRequired);
        }
        if (status == LineReader::Status::End)
            return;
        RejectUnless(status == LineReader::Status::Line && m_seq < kMaxJournalRows, kRecoveryRequired);
        replayLine(line);
    }
}

void Journal::replayLine(std::string_view line)
{
    const DiskRow row = orRecoveryRequired([&] {
        DiskRow read;
        Strict(line, read);
        return read;
    });
    RejectUnless(row.sequence == m_seq + 1 && row.previous == m_previous, kRecoveryRequired);
    const Bytes nonce = orRecoveryRequired([&] { return Decode(row.nonce, kGcmNonceSize); });
    const Bytes sealed = orRecoveryRequired([&] { return Decode(row.data, -1); });

    const std::optional<SecretBytes> plaintext =
        m_cipher->open(nonce, sealed, AsBytes(associatedData(row.sequence, row.previous)));
    RejectUnless(plaintext.has_value(), "journal_auth_failed");

    JournalRecord record = orRecoveryRequired([&] {
        JournalRecord read;
        Strict(AsText(plaintext->view()), read);
        check(read);
        return read;
    });
    commit(std::move(record));
    m_seq = row.sequence;
    m_previous = Hash(AsBytes(line));
}

void Journal::check(const JournalRecord &record) const
{
    const bool hasIdentity = !m_device.empty();
    if (record.kind == "identity") {
        RejectUnless(!hasIdentity && pattern::id(record.device), "journal_identity_changed");
    } else if (record.kind == "policy") {
        RejectUnless(hasIdentity && record.revision > m_revision && pattern::hashID(record.policyHash),
                     "policy_rollback");
    } else if (record.kind == "attempt") {
        RejectUnless(hasIdentity && !record.id.empty() && pattern::hashID(record.digest), "invalid_journal");
        RejectUnless(!m_states.contains(record.id), "duplicate_journal_attempt");
    } else if (record.kind == "terminal") {
        const ActionState *attempted = state(record.id);
        RejectUnless(attempted && !attempted->receipt && record.receipt && record.digest == attempted->digest,
                     "invalid_journal_terminal");
    } else {
        throw Rejected("invalid_journal_record");
    }
}

void Journal::commit(JournalRecord &&record)
{
    if (record.kind == "identity") {
        m_device = std::move(record.device);
        m_keyID = std::move(record.deviceKey);
    } else if (record.kind == "policy") {
        m_revision = record.revision;
        m_policyHash = std::move(record.policyHash);
    } else if (record.kind == "attempt") {
        m_states.emplace(std::move(record.id), ActionState{std::move(record.digest), std::nullopt});
    } else {
        m_states.at(record.id).receipt = std::move(record.receipt);
    }
}

void Journal::append(const JournalRecord &record)
{
    RejectUnless(!m_closed && !m_poison && m_seq < kMaxJournalRows, "journal_held");
    check(record);
    const std::string line = sealedRow(record);
    writeRow(line);
    commit(JournalRecord(record));
    m_seq += 1;
    m_previous = Hash(AsBytes(line));
}

std::string Journal::sealedRow(const JournalRecord &record)
{
    const std::string json = Canonical(record);
    const Bytes nonce = RandomBytes(kGcmNonceSize);
    const std::uint64_t sequence = m_seq + 1;
    const Bytes sealed = m_cipher->seal(nonce, AsBytes(json), AsBytes(associatedData(sequence, m_previous)));
    std::string line = Canonical(DiskRow{sequence, m_previous, Encode(nonce), Encode(sealed)});
    line += '\n';
    return line;
}

// One write and one fsync; any failure leaves the file in doubt, so nothing more is written.
void Journal::writeRow(const std::string &line)
{
    bool durable = false;
    try {
        durable = posix::WriteOnce(m_file.fd(), AsBytes(line)) == line.size();
        if (durable)
            m_sync(m_file.fd());
    } catch (...) {
        durable = false;
    }
    if (!durable) {
        m_poison = true;
        throw Rejected("journal_commit_failed");
    }
}

void Journal::policy(const LocalPolicy &policy, const std::string &hash)
{
    if (m_device.empty())
        append({.kind = "identity", .device = policy.device, .deviceKey = policy.deviceKey});
    RejectUnless(policy.device == m_device && policy.deviceKey == m_keyID, "journal_identity_changed");
    const bool sameContent = policy.revision == m_revision && hash == m_policyHash;
    RejectUnless(policy.revision > m_revision || sameContent, "policy_rollback");
    if (!sameContent)
        append({.kind = "policy", .revision = policy.revision, .policyHash = hash});
}

void Journal::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_cipher.reset();
    std::exception_ptr error;
    try {
        m_file.close();
    } catch (const std::system_error &) {
        error = std::current_exception();
    }
    posix::Unlock(m_lock.fd());
    try {
        m_lock.close();
    } catch (const std::system_error &) {
        // Only the log's close decides the result.
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace keystead
