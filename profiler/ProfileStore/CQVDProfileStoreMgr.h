#pragma once

#include "ProfileStore/IQVD_ProfileStoreMgr.h"

#include <vector>

// The store in the user's data folder: <data folder>/Profiles/<GUID>.qvp.
// File names are built only from text in the 36-character GUID form, so a
// profile from an imported file or a device cannot name another path.
class CQVDProfileStoreMgr : public IQVD_ProfileStoreMgr
{
public:
    static constexpr const char* kProfileExtension = "qvp";

    CQVDProfileStoreMgr();
    ~CQVDProfileStoreMgr() override;

    std::uint32_t Initialize() override;
    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;

    QString GetMasterStoreDirectory() const override { return QString(); }
    QString GetMasterStorePath() const override { return m_szMasterStorePath; }
    QString GetLocalStoreDirectory() const override { return m_szLocalStoreDirectory; }
    std::uint32_t ScanForGames(IQVD_ProfileContainer*) override { return 0; }
    std::uint32_t SaveProfile(IQVD_Profile* profile) override;
    std::uint32_t DeleteProfile(IQVD_Profile* profile) override;
    std::uint32_t Import(const QString& path, IQVD_ProfileContainer* profiles) override;
    std::uint32_t ImportWithoutOverwrite(const QString& path, IQVD_ProfileContainer* profiles) override;
    std::uint32_t Export(const QString& path, IQVD_Profile* profile, bool prettyPrint) override;
    std::uint32_t Export(const QString& path, IQVD_ProfileContainer* profiles, bool prettyPrint) override;
    std::uint32_t ExportToBuffer(QByteArray& bytes, IQVD_ProfileContainer* profiles, bool prettyPrint) override;
    std::uint32_t GetProfiles(IQVD_ProfileContainer* profiles) override;
    std::uint32_t GetProfilesFromDir(IQVD_ProfileContainer* profiles, const QString& folder) override;
    QStringList TakeReadProblems() override;

    // The file of the profile with that GUID text; empty for text that is
    // not a GUID.
    QString ProfilePath(const QString& guid) const;

private:
    // Every profile of a file that carries a usable GUID; the caller owns them.
    std::vector<IQVD_Profile*> ReadFile(const QString& path);
    static void DestroyProfile(IQVD_Profile* profile);
    static std::vector<IQVD_Profile*> ProfilesOf(IQVD_ProfileContainer* profiles);
    // Replaces the file atomically.
    static std::uint32_t WriteFile(const QString& path, const QByteArray& bytes);
    void CheckInitialized() const;

    QString m_szMasterStorePath;
    QString m_szLocalStoreDirectory;
    QStringList m_ReadProblems;
};
