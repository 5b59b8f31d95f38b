#pragma once

#include "ProfileStore/CXMLDomBuilder.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class CProfileFileWriter;
namespace platform {
class HeapHeadroom;
}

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
    QString GetMasterStorePath() const override { return m_MasterStorePath; }
    QString GetLocalStoreDirectory() const override { return m_LocalStoreDirectory; }
    std::uint32_t ScanForGames(IQVD_ProfileContainer*) override { return 0; }
    std::uint32_t SaveProfile(IQVD_Profile* profile) override;
    void BeginWriteBatch() override;
    std::uint32_t EndWriteBatch() override;
    // From now on a save outside a batch hands its file to a thread of the
    // store's own and returns: the saving thread (the user's, after an edit)
    // does not wait for the disk. Each file is still replaced whole and only
    // once its bytes are on the disk; until then it holds its previous
    // version, so a reader that needs the latest saves calls WaitForWrites.
    // Every save is written before the store is gone.
    void WriteInBackground();
    void WaitForWrites() override;
    std::uint32_t DeleteProfile(IQVD_Profile* profile) override;
    std::uint32_t Import(const QString& path, IQVD_ProfileContainer* profiles) override;
    std::uint32_t ImportWithoutOverwrite(const QString& path, IQVD_ProfileContainer* profiles) override;
    std::uint32_t Export(const QString& path, IQVD_Profile* profile, bool prettyPrint) override;
    std::uint32_t Export(const QString& path, IQVD_ProfileContainer* profiles, bool prettyPrint) override;
    std::uint32_t ExportToBuffer(QByteArray& bytes, IQVD_ProfileContainer* profiles, bool prettyPrint) override;
    std::uint32_t GetProfiles(IQVD_ProfileContainer* profiles) override;
    std::uint32_t GetProfilesFromDir(IQVD_ProfileContainer* profiles, const QString& folder) override;
    QStringList TakeReadProblems() override;
    QStringList TakeExportProblems() override;

    // The file of the profile with that GUID text; empty for text that is
    // not a GUID.
    QString ProfilePath(const QString& guid) const;

private:
    // Every profile of a file that carries a usable GUID; the caller owns
    // them. For the store's own files (ownFiles) each profile read from the
    // file named after it is remembered as read.
    // A file that a folder listing named as a regular file (listedRegular)
    // is opened without a look of its own first. The model read from the
    // file is expected in the headroom, if one is given.
    std::vector<IQVD_Profile*> ReadFile(const QString& path, bool ownFiles = false, bool listedRegular = false,
                                        platform::HeapHeadroom* headroom = nullptr);
    // The bytes of a regular, non-empty file no larger than a document may
    // be, with its status before and after the read.
    static std::optional<QByteArray> ReadBytes(const QString& path, bool listedRegular, struct stat& before,
                                               struct stat& after);
    // A file read and, unless large, parsed, before anything is made of it:
    // the part of a read that needs no model, so any thread may do it.
    struct ParsedFile
    {
        bool readable = false; // the bytes were read
        qsizetype size = 0;
        struct stat before {};
        struct stat after {};
        std::optional<CXMLDomBuilder::Recording> document;
        // A large file's bytes, parsed as its profiles are made: its
        // recording could take several times its size.
        QByteArray bytes;
    };
    static constexpr qsizetype kLargestRecordedFile = 256 * 1024;
    static ParsedFile ParseFile(const QString& path, bool listedRegular);
    // ReadFile's profiles, from the file as parsed.
    std::vector<IQVD_Profile*> ReadParsedFile(const QString& path, const ParsedFile& parsed, bool ownFiles,
                                              platform::HeapHeadroom* headroom);
    class ReadAhead;
    struct ListedFile {
        QString path;
        bool regular = false; // as the listing has it; false when it could not tell
    };
    // The profile files of a folder, in name order.
    static std::vector<ListedFile> ProfileFiles(const QString& folder);
    // Into the container, or destroyed when there is none.
    static void Hand(IQVD_Profile* profile, IQVD_ProfileContainer* profiles);
    static void DestroyProfile(IQVD_Profile* profile);
    static std::vector<IQVD_Profile*> ProfilesOf(IQVD_ProfileContainer* profiles);
    // Replaces the file atomically; on failure says why in problem, if given.
    static std::uint32_t WriteFile(const QString& path, const QByteArray& bytes, QString* problem = nullptr);
    // WriteFile, or within a write batch the bytes written beside the file
    // (not yet flushed), to replace it when the batch ends.
    std::uint32_t Write(const QString& path, const QByteArray& bytes);
    void ForgetPendingWrite(const QString& path);
    // The file's bytes on the disk; false when that cannot be made sure.
    static bool FlushToDisk(const QString& path);
    void CheckInitialized() const;

    // A profile file as it was when read: the file it came from, the
    // profile's change count then and whether it had a script, and the
    // file's identity and time.
    struct AsRead
    {
        QString path;
        std::uint32_t changeCount = 0;
        bool withoutScript = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified {};
    };
    static bool SameFile(const AsRead& state, const struct stat& info);
    // Whether the profile is unchanged since GetProfiles read it from its
    // own file and that file is unchanged too. The default script that a
    // profile read without one is given is no change: every load gives it
    // the same again. Answers once per profile:
    // the first announcement of a profile just read (start-up's) needs no
    // save; any later one is a change.
    bool UnchangedSinceRead(IQVD_Profile* profile, const QString& path);

    QString m_MasterStorePath;
    QString m_LocalStoreDirectory;
    QStringList m_ReadProblems;
    QStringList m_ExportProblems;
    std::unordered_map<const IQVD_Profile*, AsRead> m_AsRead;

    struct PendingWrite
    {
        QString path;
        QString written; // beside it, not yet flushed
        QByteArray bytes;
    };
    // Which of the written files are on the disk, flushed side by side.
    static std::vector<bool> FlushAllToDisk(const std::vector<PendingWrite>& pending);
    bool m_Batching = false;
    std::vector<PendingWrite> m_Pending;
    std::unique_ptr<CProfileFileWriter> m_Writer;
};
