#include "ProfileStore/CQVDProfileStoreMgr.h"

#include "ProfileStore/CQVDProfileStoreBuilder.h"

#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"
#include "Utilities/Folders.h"
#include "Utilities/Guid.h"
#include "Utilities/QuorTrace.h"

#include "platform/Assert.h"
#include "platform/FileContents.h"
#include "platform/Places.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

CQVDProfileStoreMgr::CQVDProfileStoreMgr() = default;

CQVDProfileStoreMgr::~CQVDProfileStoreMgr() = default;

std::uint32_t CQVDProfileStoreMgr::Initialize()
{
    m_szMasterStorePath = platform::Places::installedDataFolder();
    const QString dataFolder = platform::Places::applicationSupportFolder();
    if (!dataFolder.isEmpty() && QDir(dataFolder).exists()) {
        QString last;
        FSCreateDirectory(dataFolder, QStringLiteral("Profiles"), &last);
        const QString folder = dataFolder + QStringLiteral("/Profiles");
        if (last == folder)
            m_szLocalStoreDirectory = folder;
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
    QVD_ASSERT(!m_szMasterStorePath.isNull());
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
    if (!IsGuidText(guid) || m_szLocalStoreDirectory.isEmpty())
        return QString();
    return QStringLiteral("%1/%2.%3").arg(m_szLocalStoreDirectory, guid, QLatin1String(kProfileExtension));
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
    IQVD_Profile* const one[] = {profile};
    const QByteArray bytes = CQVDProfileStoreBuilder::ProfilesDocument(one);
    const auto existing = platform::readFileContents(path, CXMLDomBuilder::kMaximumDocumentSize);
    if (existing && *existing == bytes)
        return QVD_OK;
    return WriteFile(path, bytes);
}

std::uint32_t CQVDProfileStoreMgr::WriteFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QVD_E_FAIL;
    return QVD_OK;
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
    return QFile::remove(path) ? QVD_OK : QVD_E_FAIL;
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
    return WriteFile(path, CQVDProfileStoreBuilder::ProfilesDocument(ProfilesOf(profiles)));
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

std::vector<IQVD_Profile*> CQVDProfileStoreMgr::ReadFile(const QString& path)
{
    std::vector<IQVD_Profile*> profiles;
    CQVDProfileStoreBuilder builder;
    builder.Initialize();
    if (!builder.LoadFromFile(path)) {
        m_ReadProblems.append(QStringLiteral("%1: not a readable profile file").arg(path));
        QuorTrace("%s: not a readable profile file\n", qPrintable(path));
        return profiles;
    }
    for (int n = 0; n < builder.GetProfileCount(); ++n) {
        IQVD_Profile* profile = builder.GetProfileAt(n);
        if (!profile)
            continue;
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
    for (const QString& problem : builder.GetReadProblems()) {
        m_ReadProblems.append(QStringLiteral("%1: %2").arg(path, problem));
        QuorTrace("%s: %s\n", qPrintable(path), qPrintable(problem));
    }
    return profiles;
}

std::uint32_t CQVDProfileStoreMgr::GetProfilesFromDir(IQVD_ProfileContainer* profiles, const QString& folder)
{
    CheckInitialized();
    if (folder.isEmpty())
        return QVD_OK; // no profile folder could be made: nothing stored
    const QString suffix = QStringLiteral(".") + QLatin1String(kProfileExtension);
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& entry : entries) {
        if (!entry.endsWith(suffix, Qt::CaseSensitive))
            continue;
        for (IQVD_Profile* profile : ReadFile(QStringLiteral("%1/%2").arg(folder, entry))) {
            if (profiles)
                profiles->AddObject(profile);
            else
                DestroyProfile(profile);
        }
    }
    return QVD_OK;
}

std::uint32_t CQVDProfileStoreMgr::GetProfiles(IQVD_ProfileContainer* profiles)
{
    return GetProfilesFromDir(profiles, m_szLocalStoreDirectory);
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
    for (IQVD_Profile* profile : ReadFile(path)) {
        if (profiles)
            profiles->AddObject(profile);
        else
            DestroyProfile(profile);
    }
    return QVD_OK;
}

QStringList CQVDProfileStoreMgr::TakeReadProblems()
{
    return std::exchange(m_ReadProblems, {});
}
