/*
 * Copies an applet's description between objects, writes it into a string-keyed map and compares
 * two descriptions by identity. Construction, assignment and the heap copy all end in one
 * field-by-field routine, so they carry over the same set of fields. The map holds numbers as
 * decimal strings and leaves out the flag about the peer's executable.
 */
#include "Server/QVClientInformation.h"

QVClientInformation::QVClientInformation(const QVClientInformation& other)
{
    copyFieldsFrom(other);
}

QVClientInformation& QVClientInformation::operator=(const QVClientInformation& other)
{
    if (this != &other)
        copyFieldsFrom(other);
    return *this;
}

// The mutex is not copied. A field added to the class has to be added here by hand, or copies
// silently miss it.
void QVClientInformation::copyFieldsFrom(const QVClientInformation& other)
{
    m_version = other.m_version;
    m_enableState = other.m_enableState;
    m_configurableState = other.m_configurableState;
    m_friendlyName = other.m_friendlyName;
    m_path = other.m_path;
    m_iconPath = other.m_iconPath;
    m_methodOfStart = other.m_methodOfStart;
    m_runningState = other.m_runningState;
    m_autoStartItState = other.m_autoStartItState;
    m_persistentState = other.m_persistentState;
    m_priority = other.m_priority;
    m_canLockLCDState = other.m_canLockLCDState;
    m_deviceFamilySupported = other.m_deviceFamilySupported;
    m_capabilities = other.m_capabilities;
    m_actualDeviceCapabilities = other.m_actualDeviceCapabilities;
    m_pathIsPeersExecutable = other.m_pathIsPeersExecutable;
}

void QVClientInformation::GetYourFormatedDescription(QVariantMap& description) const
{
    StLock lock(m_mutex);
    // The cast to a signed 32-bit value means that a word with its top bit set is written as
    // negative: 0xFFFFFFFF becomes "-1".
    auto number = [&](const char* key, auto value) {
        description.insert(QString::fromLatin1(key), QString::number(static_cast<int32_t>(value)));
    };
    // A null string removes its key, so a map filled before does not keep an old value. An empty
    // string that is not null is still written; keys not named here are left alone.
    auto text = [&](const char* key, const QString& value) {
        if (value.isNull())
            description.remove(QString::fromLatin1(key));
        else
            description.insert(QString::fromLatin1(key), value);
    };
    number("Version", m_version);
    number("Enabled", m_enableState);
    number("Configurable", m_configurableState);
    text("StrFriendlyName", m_friendlyName);
    text("StrPath", m_path);
    text("IconPath", m_iconPath);
    number("MethodOfStart", m_methodOfStart);
    number("RunningState", m_runningState);
    number("AutoStartIt", m_autoStartItState);
    number("Persistent", m_persistentState);
    number("Priority", m_priority);
    number("CanLockLCD", m_canLockLCDState);
    number("DeviceFamilySupported", m_deviceFamilySupported);
    number("Capabilities", m_capabilities);
    number("ActualDeviceCapabilities", m_actualDeviceCapabilities);
}

// Version, priority and the other fields do not count, so two versions with the same name and path
// are the same applet. The comparison is case-sensitive, and QString treats null and empty as
// equal.
bool QVClientInformation::IsSameApplet(const QVClientInformation& other) const
{
    return m_friendlyName == other.m_friendlyName && m_path == other.m_path;
}

// The caller owns the copy, and later changes to the source do not reach it.
std::unique_ptr<QVClientInformation> GetNewCopyOfClientInformation(const QVClientInformation& source)
{
    return std::make_unique<QVClientInformation>(source);
}
