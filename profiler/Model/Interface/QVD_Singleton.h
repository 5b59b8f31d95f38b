#pragma once

#include "platform/Assert.h"

#include <cstddef>
#include <cstdint>

// One instance per interface T, registered when it is constructed and
// reached from anywhere through GetInstance.
template <class T>
class QVD_Singleton
{
public:
    virtual ~QVD_Singleton() { m_pSingletonInstance = nullptr; }
    virtual std::uint32_t Initialize() = 0;

    static T* GetInstance()
    {
        QVD_ASSERT(NULL != QVD_Singleton<T>::m_pSingletonInstance);
        return static_cast<T*>(m_pSingletonInstance);
    }

    // Whether the instance exists (lets objects that may outlive it at exit
    // leave it alone).
    static bool HasInstance() { return m_pSingletonInstance != nullptr; }

protected:
    QVD_Singleton()
    {
        QVD_ASSERT(!m_pSingletonInstance);
        // Kept as the mix-in: the complete object is cast to only once built.
        m_pSingletonInstance = this;
    }
    QVD_Singleton(const QVD_Singleton&) = delete;
    QVD_Singleton& operator=(const QVD_Singleton&) = delete;

private:
    static inline QVD_Singleton* m_pSingletonInstance = nullptr;
};
