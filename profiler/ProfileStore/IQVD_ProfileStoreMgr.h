#pragma once

#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/QVD_Singleton.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

class IQVD_Profile;
class IQVD_ProfileContainer;

// The profiler's store of profile files: one file per profile, named after
// the profile's GUID, in the user's profile folder. It saves a profile when
// the model announces a change and deletes its file when it is deleted.
class IQVD_ProfileStoreMgr : public IQVD_Object, public QVD_Singleton<IQVD_ProfileStoreMgr>
{
public:
    // Null: there is no master store directory.
    virtual QString GetMasterStoreDirectory() const = 0;
    virtual QString GetMasterStorePath() const = 0;
    virtual QString GetLocalStoreDirectory() const = 0;
    virtual std::uint32_t ScanForGames(IQVD_ProfileContainer* profiles) = 0;
    virtual std::uint32_t SaveProfile(IQVD_Profile* profile) = 0;
    // Saves between these two calls are written together: each file is
    // replaced only once every one of them is on the disk, so that many
    // saves (start-up's) wait for the disk once instead of once each.
    virtual void BeginWriteBatch() = 0;
    virtual std::uint32_t EndWriteBatch() = 0;
    // Returns once every save so far is in its file on the disk.
    virtual void WaitForWrites() = 0;
    virtual std::uint32_t DeleteProfile(IQVD_Profile* profile) = 0;
    // Profiles read go to the container; without one they are destroyed.
    virtual std::uint32_t Import(const QString& path, IQVD_ProfileContainer* profiles) = 0;
    virtual std::uint32_t ImportWithoutOverwrite(const QString& path, IQVD_ProfileContainer* profiles) = 0;
    virtual std::uint32_t Export(const QString& path, IQVD_Profile* profile, bool prettyPrint) = 0;
    virtual std::uint32_t Export(const QString& path, IQVD_ProfileContainer* profiles, bool prettyPrint) = 0;
    virtual std::uint32_t ExportToBuffer(QByteArray& bytes, IQVD_ProfileContainer* profiles, bool prettyPrint) = 0;
    virtual std::uint32_t GetProfiles(IQVD_ProfileContainer* profiles) = 0;
    virtual std::uint32_t GetProfilesFromDir(IQVD_ProfileContainer* profiles, const QString& folder) = 0;
    // What the reads since the last call skipped or could not read.
    virtual QStringList TakeReadProblems() = 0;
    // Why the exports since the last call could not write their files, each
    // naming the file.
    virtual QStringList TakeExportProblems() = 0;
};
