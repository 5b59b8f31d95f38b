#pragma once

#include "Threads/QVMutex.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

// What Vistrel knows of one applet. An applet is identified by its friendly
// name and path together, both compared exactly. The accessors are not
// synchronised: a record shared between threads is guarded by its owner's
// lock, and a record crosses threads only as a copy.
class QVClientInformation {
public:
    QVClientInformation() = default;
    QVClientInformation(const QVClientInformation& other);
    QVClientInformation& operator=(const QVClientInformation& other);
    ~QVClientInformation() = default;

    int GetVersion() const { return m_version; }
    void SetVersion(int version) { m_version = version; }
    signed char GetEnableState() const { return m_enableState; }
    void SetEnableState(signed char state) { m_enableState = state; }
    signed char GetConfigurableState() const { return m_configurableState; }
    void SetConfigurableState(signed char state) { m_configurableState = state; }

    // A null string leaves a string field as it is: once set, it cannot be
    // cleared.
    const QString& GetFriendlyName() const { return m_friendlyName; }
    void SetFriendlyName(const QString& name) { setString(m_friendlyName, name); }
    const QString& GetPath() const { return m_path; }
    void SetPath(const QString& path) { setString(m_path, path); }
    const QString& GetIconPath() const { return m_iconPath; }
    void SetIconPath(const QString& path) { setString(m_iconPath, path); }

    int GetMethodOfStart() const { return m_methodOfStart; }
    void SetMethodOfStart(int method) { m_methodOfStart = method; }
    signed char GetRunningState() const { return m_runningState; }
    void SetRunningState(signed char state) { m_runningState = state; }
    signed char GetAutoStartItState() const { return m_autoStartItState; }
    void SetAutoStartItState(signed char state) { m_autoStartItState = state; }
    signed char GetPersistentState() const { return m_persistentState; }
    void SetPersistentState(signed char state) { m_persistentState = state; }
    uint32_t GetPriority() const { return m_priority; }
    void SetPriority(uint32_t priority) { m_priority = priority; }
    signed char GetCanLockLCDState() const { return m_canLockLCDState; }
    void SetCanLockLCDState(signed char state) { m_canLockLCDState = state; }
    uint32_t GetDeviceFamilySupported() const { return m_deviceFamilySupported; }
    void SetDeviceFamilySupported(uint32_t families) { m_deviceFamilySupported = families; }
    uint32_t GetCapabilities() const { return m_capabilities; }
    void SetCapabilities(uint32_t capabilities) { m_capabilities = capabilities; }
    uint32_t GetActualDeviceCapabilities() const { return m_actualDeviceCapabilities; }
    void SetActualDeviceCapabilities(uint32_t capabilities) { m_actualDeviceCapabilities = capabilities; }
    // Whether the path was the connecting process's own executable when the
    // applet connected in this run: only then may the settings program have
    // Vistrel start it from outside the applet folders. Never saved.
    bool GetPathIsPeersExecutable() const { return m_pathIsPeersExecutable; }
    void SetPathIsPeersExecutable(bool matched) { m_pathIsPeersExecutable = matched; }

    // Writes every field into `description` under its "GeneralInfo" key:
    // numbers and flags as decimal text of a signed 32-bit value, strings as
    // they are; a null string removes its key.
    void GetYourFormatedDescription(QVariantMap& description) const;

    // Whether both records name the same applet.
    bool IsSameApplet(const QVClientInformation& other) const;

private:
    static void setString(QString& field, const QString& value)
    {
        if (!value.isNull())
            field = value;
    }
    void copyFieldsFrom(const QVClientInformation& other);

    mutable QVMutex m_mutex;
    int m_version = 0;
    signed char m_enableState = 0;
    signed char m_configurableState = 0;
    QString m_friendlyName;
    QString m_path;
    QString m_iconPath;
    int m_methodOfStart = 0;
    signed char m_runningState = 0;
    signed char m_autoStartItState = 0;
    signed char m_persistentState = 0;
    uint32_t m_priority = 0;
    signed char m_canLockLCDState = 1;
    uint32_t m_deviceFamilySupported = 0;
    uint32_t m_capabilities = 0;
    uint32_t m_actualDeviceCapabilities = 3;
    bool m_pathIsPeersExecutable = false;
};

// A new record with the fields of `source`, for handing to another thread.
std::unique_ptr<QVClientInformation> GetNewCopyOfClientInformation(const QVClientInformation& source);
