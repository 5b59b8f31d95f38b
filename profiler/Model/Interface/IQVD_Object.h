#pragma once

#include "Model/Interface/IQVD_String.h"

#include <QString>

#include <cstdint>

// The model's own run-time type record: a class name and the record of the
// base class. Records are compared by identity, never by name.
class CDynamicTypeInfo
{
public:
    constexpr CDynamicTypeInfo(const char* className, const CDynamicTypeInfo* base)
        : m_pszClassName(className), m_pBase(base)
    {
    }

    QString GetName() const;
    const CDynamicTypeInfo* GetBase() const { return m_pBase; }
    bool IsDerivedFrom(const CDynamicTypeInfo* other) const;

private:
    const char* m_pszClassName;
    const CDynamicTypeInfo* m_pBase;
};

// Gives a class its own type record, named after the class with _TYPE
// appended, and makes GetRuntimeClass answer with it.
#define QVD_DECLARE_DYNAMIC(Class)                                                 \
public:                                                                            \
    static const CDynamicTypeInfo Class##_TYPE;                                    \
    static const CDynamicTypeInfo& StaticTypeRecord() { return Class##_TYPE; }     \
    const CDynamicTypeInfo* GetRuntimeClass() const override { return &Class##_TYPE; }

// Defines the record of a class whose record has the given base record.
#define QVD_IMPLEMENT_DYNAMIC(Class, BaseClass)                                    \
    constinit const CDynamicTypeInfo Class::Class##_TYPE{#Class, &BaseClass::BaseClass##_TYPE};

// Defines the record of a class whose record has no base.
#define QVD_IMPLEMENT_DYNAMIC_ROOT(Class)                                          \
    constinit const CDynamicTypeInfo Class::Class##_TYPE{#Class, nullptr};

// Root of the profiler's model: an observer of the notification bus with a
// run-time type. Destroying an object removes all its registrations.
class IQVD_Object
{
public:
    static const CDynamicTypeInfo IQVD_Object_TYPE;
    static const CDynamicTypeInfo& StaticTypeRecord() { return IQVD_Object_TYPE; }

    IQVD_Object() = default;
    IQVD_Object(const IQVD_Object&) {}
    IQVD_Object& operator=(const IQVD_Object&) { return *this; }

    virtual const CDynamicTypeInfo* GetRuntimeClass() const { return &IQVD_Object_TYPE; }
    virtual ~IQVD_Object();
    virtual void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) {}
    virtual std::uint32_t CopyFrom(const IQVD_Object& source) { return 0; }

    std::uint32_t SendNotification(std::uint32_t id, void* context);
    std::uint32_t PostNotification(std::uint32_t id, const void* data, std::uint32_t size);
    std::uint32_t RegisterForNotification(std::uint32_t id);
    std::uint32_t UnregisterForNotification(std::uint32_t id);
    std::uint32_t UnregisterForAllNotifications();

private:
    // Set by the first registration: most model objects never observe, and
    // their destruction need not search the bus.
    bool m_bObserving = false;
};

// A model object with a 32-bit numeric id.
class IQVD_IDObject : public IQVD_Object
{
    QVD_DECLARE_DYNAMIC(IQVD_IDObject)
public:
    IQVD_IDObject() = default;
    IQVD_IDObject(const IQVD_IDObject& other) : IQVD_Object(other), m_dwID(other.m_dwID) {}
    IQVD_IDObject& operator=(const IQVD_IDObject& other)
    {
        m_dwID = other.m_dwID;
        return *this;
    }

    virtual std::uint32_t SetID(std::uint32_t id)
    {
        m_dwID = id;
        return 0;
    }
    virtual std::uint32_t GetID() const { return m_dwID; }
    using IQVD_Object::CopyFrom;
    virtual std::uint32_t CopyFrom(const IQVD_IDObject& source);

protected:
    std::uint32_t m_dwID = 0;
};

// A model object with a string id: a GUID text for profiles, macros and
// assignments, the key id for game keys.
class IQVD_SIDObject : public IQVD_IDObject
{
    QVD_DECLARE_DYNAMIC(IQVD_SIDObject)
public:
    IQVD_SIDObject() = default;
    IQVD_SIDObject(const IQVD_SIDObject& other) = default;
    IQVD_SIDObject& operator=(const IQVD_SIDObject& other);

    virtual std::uint32_t SetSID(const QString& sid);
    virtual std::uint32_t GetSID(char16_t* buffer, std::uint32_t size) const;
    virtual std::uint32_t GetSID(IQVD_String& sid) const;
    using IQVD_IDObject::CopyFrom;
    virtual std::uint32_t CopyFrom(const IQVD_SIDObject& source);

protected:
    IQVD_String m_SID;
};

// A model object with a string id and a display name.
class IQVD_Name_SIDObject : public IQVD_SIDObject
{
    QVD_DECLARE_DYNAMIC(IQVD_Name_SIDObject)
public:
    IQVD_Name_SIDObject() = default;
    IQVD_Name_SIDObject(const IQVD_Name_SIDObject& other) = default;
    IQVD_Name_SIDObject& operator=(const IQVD_Name_SIDObject& other);

    virtual std::uint32_t SetName(const QString& name);
    virtual std::uint32_t GetName(char16_t* buffer, std::uint32_t size) const;
    virtual std::uint32_t GetName(IQVD_String& name) const;
    using IQVD_SIDObject::CopyFrom;
    virtual std::uint32_t CopyFrom(const IQVD_Name_SIDObject& source);

protected:
    IQVD_String m_Name;
};

// The model's safe downcast: the object's type record must derive from the
// target class's record (which can differ from the C++ class tree).
template <class Target>
Target* QVD_DynamicCast(IQVD_Object* object)
{
    if (!object || !object->GetRuntimeClass()->IsDerivedFrom(&Target::StaticTypeRecord()))
        return nullptr;
    return dynamic_cast<Target*>(object);
}

template <class Target>
const Target* QVD_DynamicCast(const IQVD_Object* object)
{
    return QVD_DynamicCast<Target>(const_cast<IQVD_Object*>(object));
}
