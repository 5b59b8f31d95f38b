/*
 * Gives each case an initialized profile store whose folder has been emptied, with helpers that
 * build profiles and read, write or list files. SetUp fills m_Folder, so nothing may use the
 * folder before it. Profiles passed to keep() are destroyed in TearDown, before the base class
 * tears down; makeProfile() leaves its result with the caller.
 */
#pragma once

#include "ModelFactories.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_Profile.h"
#include "ProfileStore/CQVDProfileStoreMgr.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

// The model's factories and a store in the test's
// temporary home; profiles kept with keep() are destroyed at the end.
class ProfileStoreFixture : public ModelTest
{
protected:
    void SetUp() override
    {
        m_Store.Initialize();
        m_Folder = m_Store.GetLocalStoreDirectory();
        // Cases of one program share its temporary home.
        for (const QFileInfo& entry :
             QDir(m_Folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
            // A link to a folder goes to the else branch, so the link is removed and its target's
            // contents stay.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }
    void TearDown() override
    {
        for (IQVD_Profile* profile : m_Profiles)
            m_ProfileFactory.Destroy(profile);
        m_Profiles.clear();
        ModelTest::TearDown();
    }

    IQVD_Profile* keep(IQVD_Profile* profile)
    {
        // Null passes through, so a failed lookup can be wrapped and checked afterwards. Keep a
        // profile once only: a second entry would destroy it twice.
        if (profile)
            m_Profiles.push_back(profile);
        return profile;
    }

    IQVD_Profile* makeProfile(const QString& guid, const QString& name, const QString& target = QString(),
                              int macros = 1)
    {
        m_ProfileFactory.BeginConstruction();
        m_ProfileFactory.SetSID(guid);
        m_ProfileFactory.SetName(name);
        // Only a null target is left unset; an empty but non-null string is still set.
        if (!target.isNull())
            m_ProfileFactory.SetTarget(target);
        IQVD_Profile* profile = m_ProfileFactory.GetProduct();
        for (int n = 0; n < macros; ++n) {
            m_MacroFactory.BeginConstruction();
            m_MacroFactory.SetMacroFamily(QVDM_SHELL);
            m_MacroFactory.GenerateSID();
            m_MacroFactory.SetName(QStringLiteral("macro %1").arg(n));
            m_MacroFactory.SetShellCmd(QStringLiteral("echo %1").arg(n), QStringLiteral("/tmp"));
            profile->AddMacro(m_MacroFactory.GetProduct());
        }
        return profile;
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened reads like an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }

    // Folders, fifos and dot files are not listed.
    QStringList folderEntries() const { return QDir(m_Folder).entryList(QDir::Files, QDir::Name); }

    CQVD_NotificationDispatcher& m_Dispatcher = *CQVD_NotificationDispatcher::GetInstance();
    CQVDProfileStoreMgr m_Store;
    QString m_Folder;
    std::vector<IQVD_Profile*> m_Profiles;
};
