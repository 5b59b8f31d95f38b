/*
 * Gives the model's base classes their run-time type records, their link to the notification bus,
 * and their id, string id and name. Type records form a chain from each class to its base, and the
 * copy methods follow the same ladder: each level lets the one below copy first, then copies its
 * own field. Registration marks the object as observing, and its destructor uses that mark to take
 * it off the bus.
 */
#include "Model/Interface/IQVD_Object.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/ModelResults.h"

#include <algorithm>

// The root of the chain: its null base ends the walk in IsDerivedFrom. Being constant-initialised,
// it is ready before any dynamic initialiser runs.
constinit const CDynamicTypeInfo IQVD_Object::IQVD_Object_TYPE{"IQVD_Object", nullptr};
QVD_IMPLEMENT_DYNAMIC(IQVD_IDObject, IQVD_Object)
QVD_IMPLEMENT_DYNAMIC(IQVD_SIDObject, IQVD_IDObject)
QVD_IMPLEMENT_DYNAMIC(IQVD_Name_SIDObject, IQVD_SIDObject)

QString CDynamicTypeInfo::GetName() const
{
    return m_pszClassName ? QString::fromLatin1(m_pszClassName) : QStringLiteral("NULL_CLASS_NAME");
}

// Compares records by address while walking towards the root, so a class counts as derived from
// itself. From IQVD_SIDObject the walk visits IQVD_IDObject and then IQVD_Object; a null argument
// gives false.
bool CDynamicTypeInfo::IsDerivedFrom(const CDynamicTypeInfo* other) const
{
    for (const CDynamicTypeInfo* record = this; record; record = record->m_pBase) {
        if (record == other)
            return true;
    }
    return false;
}

IQVD_Object::~IQVD_Object()
{
    // The bus keeps plain pointers, so a destroyed object must not stay registered.
    UnregisterForAllNotifications();
}

std::uint32_t IQVD_Object::SendNotification(std::uint32_t id, void* context)
{
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(id, this, context);
    return QVD_OK;
}

std::uint32_t IQVD_Object::PostNotification(std::uint32_t id, const void* data, std::uint32_t size)
{
    // The sender is not passed on, so observers of a posted notification get a null sender.
    CQVD_NotificationDispatcher::GetInstance()->PostNotification(id, data, size);
    return QVD_OK;
}

std::uint32_t IQVD_Object::RegisterForNotification(std::uint32_t id)
{
    CQVD_NotificationDispatcher::GetInstance()->RegisterForNotification(id, this);
    // Stays set even after single ids are unregistered, since others may remain. Objects that
    // never registered skip the search of the registry when they go.
    m_bObserving = true;
    return QVD_OK;
}

std::uint32_t IQVD_Object::UnregisterForNotification(std::uint32_t id)
{
    CQVD_NotificationDispatcher::GetInstance()->UnregisterForNotification(id, this);
    return QVD_OK;
}

std::uint32_t IQVD_Object::UnregisterForAllNotifications()
{
    // Objects that outlive the bus at exit have nothing left to unregister from.
    if (m_bObserving && CQVD_NotificationDispatcher::HasInstance())
        CQVD_NotificationDispatcher::GetInstance()->Unregister(this);
    return QVD_OK;
}

std::uint32_t IQVD_IDObject::CopyFrom(const IQVD_IDObject& source)
{
    SetID(source.GetID());
    return QVD_OK;
}

IQVD_SIDObject& IQVD_SIDObject::operator=(const IQVD_SIDObject& other)
{
    if (this != &other) {
        IQVD_IDObject::operator=(other);
        m_SID = other.m_SID;
    }
    return *this;
}

std::uint32_t IQVD_SIDObject::SetSID(const QString& sid)
{
    m_SID.assign(sid);
    return QVD_OK;
}

namespace {
std::uint32_t copyToBuffer(const IQVD_String& text, char16_t* buffer, std::uint32_t size)
{
    // The size counts UTF-16 units and must leave room for the closing zero: a text of 5 units
    // needs a size of at least 6. On failure the buffer is not written.
    if (!buffer || text.length() >= size)
        return QVD_E_INVALIDARG;
    const QString& units = text.c_str();
    std::copy_n(reinterpret_cast<const char16_t*>(units.utf16()), units.size(), buffer);
    buffer[units.size()] = 0;
    return QVD_OK;
}
} // namespace

std::uint32_t IQVD_SIDObject::GetSID(char16_t* buffer, std::uint32_t size) const
{
    return copyToBuffer(m_SID, buffer, size);
}

std::uint32_t IQVD_SIDObject::GetSID(IQVD_String& sid) const
{
    sid.assign(m_SID);
    return QVD_OK;
}

std::uint32_t IQVD_SIDObject::CopyFrom(const IQVD_SIDObject& source)
{
    // The numeric id is copied along with the string id, so afterwards both objects carry the same
    // one.
    IQVD_IDObject::CopyFrom(source);
    source.GetSID(m_SID);
    return QVD_OK;
}

IQVD_Name_SIDObject& IQVD_Name_SIDObject::operator=(const IQVD_Name_SIDObject& other)
{
    if (this != &other) {
        IQVD_SIDObject::operator=(other);
        m_Name = other.m_Name;
    }
    return *this;
}

std::uint32_t IQVD_Name_SIDObject::SetName(const QString& name)
{
    m_Name.assign(name);
    return QVD_OK;
}

std::uint32_t IQVD_Name_SIDObject::GetName(char16_t* buffer, std::uint32_t size) const
{
    return copyToBuffer(m_Name, buffer, size);
}

std::uint32_t IQVD_Name_SIDObject::GetName(IQVD_String& name) const
{
    name.assign(m_Name);
    return QVD_OK;
}

std::uint32_t IQVD_Name_SIDObject::CopyFrom(const IQVD_Name_SIDObject& source)
{
    IQVD_SIDObject::CopyFrom(source);
    source.GetName(m_Name);
    return QVD_OK;
}
