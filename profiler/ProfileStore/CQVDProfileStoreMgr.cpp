#include "ProfileStore/CQVDProfileStoreMgr.h"

#include "ProfileStore/CProfileFileWriter.h"
#include "ProfileStore/CQVDProfileStoreBuilder.h"

#include "Model/Interface/DefaultScript.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"
#include "Utilities/Folders.h"
#include "Utilities/Guid.h"
#include "Utilities/QuorTrace.h"

#include "platform/Assert.h"
#include "platform/FileContents.h"
#include "platform/HeapHeadroom.h"
#include "platform/Places.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Threads that wait for the disk together at the end of a write batch.
constexpr std::size_t kFlushThreads = 32;

} // namespace

CQVDProfileStoreMgr::CQVDProfileStoreMgr() = default;

CQVDProfileStoreMgr::~CQVDProfileStoreMgr()
{
    EndWriteBatch();
    // Waits for the saves still on their way: an edit made just before the
    // program quits is kept.
    m_Writer.reset();
}

std::uint32_t CQVDProfileStoreMgr::Initialize()
{
    m_MasterStorePath = platform::Places::installedDataFolder();
    const QString dataFolder = platform::Places::applicationSupportFolder();
    if (!dataFolder.isEmpty() && QDir(dataFolder).exists()) {
        QString last;
        FSCreateDirectory(dataFolder, QStringLiteral("Profiles"), &last);
        const QString folder = dataFolder + QStringLiteral("/Profiles");
        if (last == folder)
            m_LocalStoreDirectory = folder;
        else
            QuorTrace("cannot make the profile folder %s\n", qPrintable(folder));
    }
    RegisterForNotification(NOTIFY_PROFILE_CHANGED);
    RegisterForNotification(NOTIFY_PROFILE_DELETED);
    return QVD_OK;
}

void CQVDProfileStoreMgr::CheckInitialized() const
{
    // A profile folder that could not be made (a full or read-only disk) is
    // no programming error: saves then fail and loads find nothing.
    QVD_ASSERT(!m_MasterStorePath.isNull());
}

void CQVDProfileStoreMgr::OnNotification(std::uint32_t id, IQVD_Object* sender, void* context)
{
    auto* profile = static_cast<IQVD_Profile*>(context);
    switch (id) {
    case NOTIFY_PROFILE_CHANGED:
        if (profile && !profile->IsProfileToGo())
            SaveProfile(profile);
        break;
    case NOTIFY_PROFILE_DELETED:
        if (profile && !profile->IsProfileToGo())
            DeleteProfile(profile);
        break;
    default:
        QVD_UNHANDLED_SWITCH();
        break;
    }
}

QString CQVDProfileStoreMgr::ProfilePath(const QString& guid) const
{
    if (!IsGuidText(guid) || m_LocalStoreDirectory.isEmpty())
        return QString();
    return QStringLiteral("%1/%2.%3").arg(m_LocalStoreDirectory, guid, QLatin1String(kProfileExtension));
}

std::uint32_t CQVDProfileStoreMgr::SaveProfile(IQVD_Profile* profile)
{
    CheckInitialized();
    QVD_ASSERT(NULL != profile);
    IQVD_String guid;
    profile->GetGUID(guid);
    const QString path = ProfilePath(guid.c_str());
    if (path.isEmpty()) {
        QuorTrace("profile not saved: its id \"%s\" is no GUID\n", qPrintable(guid.c_str()));
        return QVD_E_INVALIDARG;
    }
    // Unchanged profiles (every profile is announced once at start-up) are
    // not rewritten.
    if (UnchangedSinceRead(profile, path))
        return QVD_OK;
    IQVD_Profile* const one[] = {profile};
    const QByteArray bytes = CQVDProfileStoreBuilder::ProfilesDocument(one);
    // A save still on its way decides what the file is about to hold.
    std::optional<QByteArray> existing = m_Writer ? m_Writer->Pending(path) : std::nullopt;
    if (!existing)
        existing = platform::readFileContents(path, CXMLDomBuilder::kMaximumDocumentSize);
    if (existing && *existing == bytes)
        return QVD_OK;
    return Write(path, bytes);
}

void CQVDProfileStoreMgr::WriteInBackground()
{
    if (m_Writer)
        return;
    try {
        m_Writer = std::make_unique<CProfileFileWriter>([](const QString& path, const QByteArray& bytes) {
            QString problem;
            if (WriteFile(path, bytes, &problem) == QVD_OK)
                return true;
            QuorTrace("profile not saved to %s: %s\n", qPrintable(path), qPrintable(problem));
            return false;
        });
    } catch (const std::system_error&) {
        QuorTrace("profiles are saved as they change: no thread to write them\n");
    }
}

void CQVDProfileStoreMgr::WaitForWrites()
{
    if (m_Writer)
        m_Writer->WaitForWrites();
}

void CQVDProfileStoreMgr::BeginWriteBatch()
{
    m_Batching = true;
}

std::uint32_t CQVDProfileStoreMgr::Write(const QString& path, const QByteArray& bytes)
{
    if (!m_Batching && m_Writer) {
        m_Writer->Write(path, bytes);
        return QVD_OK;
    }
    if (!m_Batching)
        return WriteFile(path, bytes);
    // The batch replaces the file last.
    if (m_Writer)
        m_Writer->Forget(path);
    ForgetPendingWrite(path); // saved again: the newer bytes replace it
    static std::uint64_t counter = 0;
    const QString written = QStringLiteral("%1.%2.%3.tmp").arg(path).arg(::getpid()).arg(++counter);
    const QByteArray name = QFile::encodeName(written);
    const int file = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0)
        return WriteFile(path, bytes);
    // The replaced file keeps its permissions, as WriteFile keeps them.
    struct stat existing {};
    if (::stat(QFile::encodeName(path).constData(), &existing) == 0)
        ::fchmod(file, existing.st_mode & 07777);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(file, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += wrote;
    }
    // The disk starts on this file now; the batch's end then waits for less.
    if (done == bytes.size())
        ::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(file) != 0 || done != bytes.size()) {
        ::unlink(name.constData());
        return WriteFile(path, bytes);
    }
    m_Pending.push_back({path, written, bytes});
    return QVD_OK;
}

void CQVDProfileStoreMgr::ForgetPendingWrite(const QString& path)
{
    for (auto pending = m_Pending.begin(); pending != m_Pending.end(); ++pending) {
        if (pending->path == path) {
            ::unlink(QFile::encodeName(pending->written).constData());
            m_Pending.erase(pending);
            return;
        }
    }
}

std::uint32_t CQVDProfileStoreMgr::EndWriteBatch()
{
    m_Batching = false;
    if (m_Pending.empty())
        return QVD_OK;
    // Every written file reaches the disk before any replaces its profile's
    // file; then the renames are flushed with the folder. Only the batch's own
    // files are waited for: a flush of the whole file system would wait for
    // whatever else the machine is writing.
    const std::vector<bool> flushed = FlushAllToDisk(m_Pending);
    const int folder = ::open(QFile::encodeName(m_LocalStoreDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::uint32_t result = QVD_OK;
    for (std::size_t n = 0; n < m_Pending.size(); ++n) {
        const PendingWrite& pending = m_Pending[n];
        const QByteArray written = QFile::encodeName(pending.written);
        if (flushed[n] && ::rename(written.constData(), QFile::encodeName(pending.path).constData()) == 0)
            continue;
        ::unlink(written.constData());
        if (WriteFile(pending.path, pending.bytes) != QVD_OK)
            result = QVD_E_FAIL;
    }
    m_Pending.clear();
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return result;
}

bool CQVDProfileStoreMgr::FlushToDisk(const QString& path)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool flushed = ::fdatasync(file) == 0;
    ::close(file);
    return flushed;
}

std::vector<bool> CQVDProfileStoreMgr::FlushAllToDisk(const std::vector<PendingWrite>& pending)
{
    // Each flush waits mostly for the disk, and the file system serves
    // flushes that wait together in one go, so a few threads wait at once.
    std::vector<char> flushed(pending.size(), 0);
    std::atomic<std::size_t> next{0};
    const auto flushSome = [&] {
        for (std::size_t n = next++; n < pending.size(); n = next++)
            flushed[n] = FlushToDisk(pending[n].written) ? 1 : 0;
    };
    std::vector<std::thread> helpers;
    const std::size_t helperCount = std::min<std::size_t>(kFlushThreads - 1, pending.size() / 8);
    for (std::size_t n = 0; n < helperCount; ++n) {
        try {
            helpers.emplace_back(flushSome);
        } catch (const std::system_error&) {
            break; // the files left are flushed here
        }
    }
    flushSome();
    for (std::thread& helper : helpers)
        helper.join();
    return std::vector<bool>(flushed.begin(), flushed.end());
}

bool CQVDProfileStoreMgr::SameFile(const AsRead& state, const struct stat& info)
{
    return state.device == info.st_dev && state.inode == info.st_ino && state.size == info.st_size
        && state.modified.tv_sec == info.st_mtim.tv_sec && state.modified.tv_nsec == info.st_mtim.tv_nsec;
}

bool CQVDProfileStoreMgr::UnchangedSinceRead(IQVD_Profile* profile, const QString& path)
{
    const auto found = m_AsRead.find(profile);
    if (found == m_AsRead.end())
        return false;
    const AsRead state = found->second;
    m_AsRead.erase(found);
    const std::uint32_t changes = profile->GetChangeCount() - state.changeCount;
    const bool onlyGivenTheDefaultScript = changes == 1 && state.withoutScript
        && IsDefaultScript(profile->GetScriptContent(), profile->GetScriptLength());
    struct stat info {};
    return state.path == path && (changes == 0 || onlyGivenTheDefaultScript)
        && ::stat(QFile::encodeName(path).constData(), &info) == 0 && SameFile(state, info);
}

std::uint32_t CQVDProfileStoreMgr::WriteFile(const QString& path, const QByteArray& bytes, QString* problem)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return QVD_OK;
    if (problem)
        *problem = file.errorString();
    return QVD_E_FAIL;
}

std::uint32_t CQVDProfileStoreMgr::DeleteProfile(IQVD_Profile* profile)
{
    CheckInitialized();
    QVD_ASSERT(NULL != profile);
    IQVD_String guid;
    profile->GetGUID(guid);
    const QString path = ProfilePath(guid.c_str());
    if (path.isEmpty())
        return QVD_E_FAIL;
    ForgetPendingWrite(path);
    // A profile whose first save was still waiting has no file: it is as
    // gone as asked.
    const bool unwritten = m_Writer && m_Writer->Forget(path);
    return QFile::remove(path) || (unwritten && !QFile::exists(path)) ? QVD_OK : QVD_E_FAIL;
}

std::uint32_t CQVDProfileStoreMgr::Export(const QString& path, IQVD_Profile* profile, bool prettyPrint)
{
    IQVD_ProfileContainer profiles;
    profiles.AddObjectWithID(profile);
    return Export(path, &profiles, prettyPrint);
}

std::vector<IQVD_Profile*> CQVDProfileStoreMgr::ProfilesOf(IQVD_ProfileContainer* profiles)
{
    return profiles ? std::vector<IQVD_Profile*>(profiles->begin(), profiles->end()) : std::vector<IQVD_Profile*>();
}

std::uint32_t CQVDProfileStoreMgr::Export(const QString& path, IQVD_ProfileContainer* profiles, bool)
{
    CheckInitialized();
    const QByteArray document = CQVDProfileStoreBuilder::ProfilesDocument(ProfilesOf(profiles));
    QString problem;
    const std::uint32_t result = WriteFile(path, document, &problem);
    if (result != QVD_OK)
        m_ExportProblems << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), problem);
    return result;
}

std::uint32_t CQVDProfileStoreMgr::ExportToBuffer(QByteArray& bytes, IQVD_ProfileContainer* profiles, bool)
{
    CheckInitialized();
    // Built in memory: no shared temporary file for two exports to fight over.
    bytes = CQVDProfileStoreBuilder::ProfilesDocument(ProfilesOf(profiles));
    return QVD_OK;
}

void CQVDProfileStoreMgr::DestroyProfile(IQVD_Profile* profile)
{
    IQVD_ProfileFactory::GetInstance()->Destroy(profile);
}

std::optional<QByteArray> CQVDProfileStoreMgr::ReadBytes(const QString& path, bool listedRegular, struct stat& before,
                                                         struct stat& after)
{
    const int descriptor =
        listedRegular ? platform::openListedRegularFile(path, before) : platform::openRegularFile(path, before);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    if (before.st_size > 0 && before.st_size <= CXMLDomBuilder::kMaximumDocumentSize) {
        // One more byte than the file had, so that a file that grew since
        // is noticed rather than cut short.
        QByteArray contents(qsizetype(before.st_size) + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < contents.size()) {
            const ssize_t count = ::read(descriptor, contents.data() + filled, std::size_t(contents.size() - filled));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            filled += count;
        }
        if (filled == before.st_size && ::fstat(descriptor, &after) == 0) {
            contents.truncate(filled);
            bytes = std::move(contents);
        }
    }
    ::close(descriptor);
    return bytes;
}

CQVDProfileStoreMgr::ParsedFile CQVDProfileStoreMgr::ParseFile(const QString& path, bool listedRegular)
{
    ParsedFile parsed;
    auto bytes = ReadBytes(path, listedRegular, parsed.before, parsed.after);
    if (bytes) {
        parsed.readable = true;
        parsed.size = bytes->size();
        if (parsed.size <= kLargestRecordedFile)
            parsed.document = CXMLDomBuilder::Record(*bytes);
        else
            parsed.bytes = std::move(*bytes);
    }
    return parsed;
}

std::vector<IQVD_Profile*> CQVDProfileStoreMgr::ReadFile(const QString& path, bool ownFiles, bool listedRegular,
                                                         platform::HeapHeadroom* headroom)
{
    return ReadParsedFile(path, ParseFile(path, listedRegular), ownFiles, headroom);
}

std::vector<IQVD_Profile*> CQVDProfileStoreMgr::ReadParsedFile(const QString& path, const ParsedFile& parsed, bool ownFiles,
                                                               platform::HeapHeadroom* headroom)
{
    std::vector<IQVD_Profile*> profiles;
    const struct stat& before = parsed.before;
    const struct stat& after = parsed.after;
    // The model of a profile takes about one and a half times its file.
    if (headroom && parsed.readable)
        headroom->expect(std::size_t(parsed.size) + std::size_t(parsed.size) / 2);
    CQVDProfileStoreBuilder builder;
    builder.Initialize();
    std::vector<IQVD_Profile*> read;
    const bool complete = parsed.document
        ? builder.ReadProfiles(*parsed.document, read)
        : parsed.readable
            && builder.ReadProfiles(parsed.bytes.constData(), std::uint32_t(parsed.bytes.size()), read);
    if (!complete) {
        m_ReadProblems.append(QStringLiteral("%1: not a readable profile file").arg(path));
        QuorTrace("%s: not a readable profile file\n", qPrintable(path));
        return profiles;
    }
    for (IQVD_Profile* profile : read) {
        IQVD_String guid;
        profile->GetGUID(guid);
        if (!IsGuidText(guid.c_str())) {
            m_ReadProblems.append(QStringLiteral("%1: profile with the id \"%2\", which is no GUID, skipped")
                                      .arg(path, guid.c_str()));
            DestroyProfile(profile);
            continue;
        }
        profiles.push_back(profile);
    }
    if (ownFiles) {
        // Remembered only for a file that did not change while it was read.
        const AsRead state{path, 0, false, before.st_dev, before.st_ino, before.st_size, before.st_mtim};
        const bool steady = SameFile(state, after);
        for (IQVD_Profile* profile : profiles) {
            IQVD_String guid;
            profile->GetGUID(guid);
            if (steady && ProfilePath(guid.c_str()) == path)
                m_AsRead[profile] = AsRead{path,          profile->GetChangeCount(), profile->GetScriptLength() == 0,
                                           before.st_dev, before.st_ino,             before.st_size,
                                           before.st_mtim};
        }
    }
    for (const QString& problem : builder.GetReadProblems()) {
        m_ReadProblems.append(QStringLiteral("%1: %2").arg(path, problem));
        QuorTrace("%s: %s\n", qPrintable(path), qPrintable(problem));
    }
    return profiles;
}

// The files of a folder read and parsed ahead of the caller by a few
// threads of their own, and handed over in the folder's order; the profiles
// are made from them on the caller's thread, which the model's factories
// serve. A file that no thread has taken yet when the caller comes to it is
// parsed by the caller, so a machine with one core, or a small folder, reads
// as it would without threads.
class CQVDProfileStoreMgr::ReadAhead
{
public:
    explicit ReadAhead(const std::vector<ListedFile>& files) : m_Files(files), m_Parsed(files.size())
    {
        for (std::size_t n = HelperCount(files.size()); n > 0; --n) {
            try {
                m_Helpers.emplace_back([this] { Help(); });
            } catch (const std::system_error&) {
                break; // the files left are parsed by fewer threads
            }
        }
    }
    ~ReadAhead()
    {
        {
            const std::lock_guard lock(m_Lock);
            m_bStopping = true;
        }
        m_Room.notify_all();
        for (std::thread& helper : m_Helpers)
            helper.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The parse of the next file in order.
    ParsedFile Next()
    {
        std::unique_lock lock(m_Lock);
        QVD_ASSERT(m_Taken < m_Files.size());
        const std::size_t index = m_Taken++;
        if (m_HelpersWaiting > 0)
            m_Room.notify_one();
        if (index == m_Claimed) {
            ++m_Claimed;
            lock.unlock();
            return ParseFile(m_Files[index].path, m_Files[index].regular);
        }
        m_bCallerWaiting = true;
        m_Ready.wait(lock, [&] { return m_Parsed[index].has_value(); });
        m_bCallerWaiting = false;
        ParsedFile parsed = std::move(*m_Parsed[index]);
        m_Parsed[index].reset();
        return parsed;
    }

private:
    // Threads beside the caller's: one fewer than the cores the process may
    // run on, a few at most, and none for a small folder.
    static std::size_t HelperCount(std::size_t files)
    {
        constexpr std::size_t kMostHelpers = 3;
        constexpr std::size_t kFilesPerHelper = 16;
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const std::size_t cores =
            ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? std::size_t(CPU_COUNT(&cpus)) : 1;
        return std::min({cores > 0 ? cores - 1 : 0, kMostHelpers, files / kFilesPerHelper});
    }

    void Help()
    {
        // Parsed files wait for the caller in memory, held in the heaps of
        // these threads, which keep their size once the threads are gone,
        // for other threads to use: so the threads keep only a few files
        // ahead of the caller, which makes profiles faster than they parse.
        constexpr std::size_t kFilesAhead = 8;
        std::unique_lock lock(m_Lock);
        for (;;) {
            ++m_HelpersWaiting;
            m_Room.wait(lock, [&] {
                return m_bStopping || m_Claimed >= m_Files.size() || m_Claimed < m_Taken + kFilesAhead;
            });
            --m_HelpersWaiting;
            if (m_bStopping || m_Claimed >= m_Files.size())
                return;
            const std::size_t index = m_Claimed++;
            lock.unlock();
            ParsedFile parsed = ParseFile(m_Files[index].path, m_Files[index].regular);
            lock.lock();
            m_Parsed[index] = std::move(parsed);
            if (m_bCallerWaiting)
                m_Ready.notify_one();
        }
    }

    const std::vector<ListedFile>& m_Files;
    std::vector<std::optional<ParsedFile>> m_Parsed;
    std::mutex m_Lock;
    std::condition_variable m_Ready; // a file parsed, for the caller
    std::condition_variable m_Room;  // the caller moved on, or the end
    std::size_t m_Claimed = 0;       // files taken by a thread or the caller
    std::size_t m_Taken = 0;         // files asked for by the caller
    std::size_t m_HelpersWaiting = 0; // for room
    bool m_bCallerWaiting = false;    // for the file it asked for
    bool m_bStopping = false;
    std::vector<std::thread> m_Helpers;
};

std::vector<CQVDProfileStoreMgr::ListedFile> CQVDProfileStoreMgr::ProfileFiles(const QString& folder)
{
    // Listed by name and the kind the folder records: the files are opened
    // next anyway, so a stat of each entry here, or before its open, would
    // only add to the work.
    std::vector<ListedFile> files;
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return files;
    const QString suffix = QStringLiteral(".") + QLatin1String(kProfileExtension);
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_type == DT_DIR)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (name.endsWith(suffix, Qt::CaseSensitive))
            files.push_back({QStringLiteral("%1/%2").arg(folder, name), entry->d_type == DT_REG});
    }
    ::closedir(directory);
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
    return files;
}

void CQVDProfileStoreMgr::Hand(IQVD_Profile* profile, IQVD_ProfileContainer* profiles)
{
    if (profiles)
        profiles->AddObject(profile);
    else
        DestroyProfile(profile);
}

std::uint32_t CQVDProfileStoreMgr::GetProfilesFromDir(IQVD_ProfileContainer* profiles, const QString& folder)
{
    CheckInitialized();
    if (folder.isEmpty())
        return QVD_OK; // no profile folder could be made: nothing stored
    const bool ownFiles = folder == m_LocalStoreDirectory;
    // The profiles stay: the pages of the heap they fill are faulted in a
    // step at a time rather than one by one as they are first touched.
    platform::HeapHeadroom headroom;
    const std::vector<ListedFile> files = ProfileFiles(folder);
    ReadAhead ahead(files);
    for (const ListedFile& file : files) {
        for (IQVD_Profile* profile : ReadParsedFile(file.path, ahead.Next(), ownFiles, &headroom))
            Hand(profile, profiles);
    }
    return QVD_OK;
}

std::uint32_t CQVDProfileStoreMgr::GetProfiles(IQVD_ProfileContainer* profiles)
{
    // Profiles of an earlier load are gone or announced by now.
    m_AsRead.clear();
    return GetProfilesFromDir(profiles, m_LocalStoreDirectory);
}

std::uint32_t CQVDProfileStoreMgr::Import(const QString& path, IQVD_ProfileContainer* profiles)
{
    CheckInitialized();
    for (IQVD_Profile* profile : ReadFile(path)) {
        // Each profile gets a file of its own, so a file holding several
        // profiles does not come back as several copies of each at start-up.
        IQVD_String guid;
        profile->GetGUID(guid);
        const bool stored = Export(ProfilePath(guid.c_str()), profile, true) == QVD_OK;
        if (stored && profiles)
            profiles->AddObject(profile);
        else
            DestroyProfile(profile);
    }
    return QVD_OK;
}

std::uint32_t CQVDProfileStoreMgr::ImportWithoutOverwrite(const QString& path, IQVD_ProfileContainer* profiles)
{
    CheckInitialized();
    for (IQVD_Profile* profile : ReadFile(path))
        Hand(profile, profiles);
    return QVD_OK;
}

QStringList CQVDProfileStoreMgr::TakeReadProblems()
{
    return std::exchange(m_ReadProblems, {});
}

QStringList CQVDProfileStoreMgr::TakeExportProblems()
{
    return std::exchange(m_ExportProblems, {});
}
