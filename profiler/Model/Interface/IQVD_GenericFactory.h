#pragma once

#include <QString>

#include <cstdint>

// The builder protocol of every model factory: begin a product, set its
// parts, build it, then take it, deliver it to another factory or abort it.
// What a factory made goes back to the same factory's Destroy.
template <class T>
class IQVD_GenericFactory
{
public:
    virtual std::uint32_t BeginConstruction() = 0;
    virtual std::uint32_t BeginConstructionCopy(T* source) = 0;
    virtual std::uint32_t BuildProduct() = 0;
    virtual std::uint32_t DeliverProduct() = 0;
    virtual T* GetProduct() = 0;
    virtual std::uint32_t AbortProduct() = 0;
    virtual std::uint32_t Destroy(T* product) = 0;

    // A new GUID in its 36-character text form, for new string ids.
    static QString GenerateGUID();

protected:
    virtual ~IQVD_GenericFactory() = default;
};

QString GenerateGUIDText();

template <class T>
QString IQVD_GenericFactory<T>::GenerateGUID()
{
    return GenerateGUIDText();
}
