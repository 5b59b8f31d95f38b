#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/QVD_Singleton.h"

#include <QString>

#include <cstdint>

class IQVD_KeyboardModel;
class IQVD_Profile;

// Every profile of the profiler in memory, which one is active, and which to
// activate for the application in the foreground.
class IQVD_ProfileMgr : public IQVD_Object, public QVD_Singleton<IQVD_ProfileMgr>
{
public:
    virtual std::uint32_t ShutDown() = 0;
    // The gameboard's model for QVDAF_LHC, the keyboards' for anything else.
    virtual IQVD_KeyboardModel* GetKeyboardModel(ASSIGNMENT_FAMILY family) = 0;
    // A null path stands for no application.
    virtual std::uint32_t ActivateProfileByTarget(const QString& applicationPath) = 0;
    virtual std::uint32_t ActivateProfile(IQVD_Profile* profile) = 0;
    virtual std::uint32_t CreateProfileForTarget(const QString& path) = 0;
    virtual IQVD_Profile* GetActiveProfile() = 0;
    virtual IQVD_Profile* GetDesktopProfile() = 0;
    virtual int GetProfileCount() = 0;
    virtual IQVD_Profile* GetProfileByNo(int n) = 0;
    virtual IQVD_Profile* GetProfileByID(std::uint32_t id) = 0;
    virtual IQVD_Profile* GetProfileBySID(const QString& sid) = 0;
    virtual IQVD_Profile* GetProfileByName(const QString& name) = 0;
    virtual IQVD_Profile* GetProfileByTarget(const QString& path) = 0;
    virtual std::uint32_t AddNewProfile(IQVD_Profile* profile) = 0;
    virtual std::uint32_t UpdateProfile(IQVD_Profile* profile) = 0;
    virtual std::uint32_t RemoveProfile(IQVD_Profile* profile) = 0;
    virtual bool IsDesktopProfile(IQVD_Profile* profile) = 0;
    virtual IQVD_String GetDesktopProfileGUID() = 0;
    virtual void ActivateNextProfile() = 0;
    virtual std::uint32_t RemoveProfileSFG(IQVD_Profile* profile) = 0;
};

std::uint32_t InitProfileMgr();
std::uint32_t ShutdownProfileMgr();
