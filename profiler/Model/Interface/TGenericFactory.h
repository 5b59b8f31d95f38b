#pragma once

#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/ModelResults.h"

#include "platform/Assert.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

// The state machine of the builder protocol, shared by the concrete
// factories. Interface is the factory's interface (derived from
// IQVD_GenericFactory<Product>), Concrete the class the factory makes.
// A concrete factory records its setters' values and applies them in
// ApplyParts; factories that deliver override HasDelivery and DeliverTo.
template <class Interface, class Product, class Concrete>
class TGenericFactory : public Interface
{
public:
    ~TGenericFactory() override { QVD_ASSERT(NULL == m_pProduct); }

    std::uint32_t BeginConstruction() override
    {
        QVD_ASSERT(NULL == m_pProduct);
        m_dwSetterMask = 0;
        m_bBuilt = false;
        m_bConstructing = true;
        ClearParts();
        if (m_bCreateAtBegin) {
            m_pProduct = CreateProduct();
            if (!m_pProduct)
                return QVD_E_OUTOFMEMORY;
        }
        return QVD_OK;
    }

    std::uint32_t BeginConstructionCopy(Product* source) override
    {
        Concrete* original = QVD_DynamicCast<Concrete>(static_cast<IQVD_Object*>(source));
        if (!original)
            return QVD_E_INVALIDARG;
        QVD_ASSERT(NULL == m_pProduct);
        m_dwSetterMask = 0;
        ClearParts();
        m_pProduct = CopyProduct(*original);
        if (!m_pProduct)
            return QVD_E_OUTOFMEMORY;
        m_bBuilt = true;
        m_bConstructing = true;
        return QVD_OK;
    }

    std::uint32_t BuildProduct() override
    {
        if (!m_bConstructing)
            return QVD_E_FAIL;
        if (m_bBuilt && m_pProduct)
            return QVD_OK;
        if (!m_pProduct) {
            m_pProduct = CreateProduct();
            if (!m_pProduct)
                return QVD_E_OUTOFMEMORY;
        }
        const std::uint32_t result = ApplyParts(*m_pProduct);
        if (result == QVD_OK)
            m_bBuilt = true;
        return result;
    }

    // Without a product under construction this is a programming error. A
    // product whose parts do not build is dropped and NULL returned, so that
    // bad parts read from a file never hand out a half-made object.
    Product* GetProduct() override
    {
        if (m_bConstructing && !m_bBuilt && BuildProduct() != QVD_OK) {
            AbortProduct();
            return nullptr;
        }
        QVD_ASSERT(NULL != m_pProduct);
        return TakeProduct();
    }

    std::uint32_t DeliverProduct() override
    {
        if (!HasDelivery())
            return QVD_E_FAIL;
        return DeliverTo(GetProduct());
    }

    std::uint32_t AbortProduct() override
    {
        // Through Destroy, so that factories that count their products see it.
        if (m_pProduct)
            this->Destroy(m_pProduct);
        m_pProduct = nullptr;
        m_bBuilt = false;
        m_bConstructing = false;
        m_dwSetterMask = 0;
        ClearParts();
        return QVD_OK;
    }

    std::uint32_t Destroy(Product* product) override
    {
        delete product;
        return QVD_OK;
    }

    bool IsConstructing() const { return m_bConstructing; }

protected:
    explicit TGenericFactory(bool createAtBegin = false) : m_bCreateAtBegin(createAtBegin) {}

    // A factory whose products are of several classes (Concrete abstract)
    // makes them itself in these two.
    virtual Concrete* CreateProduct()
    {
        if constexpr (std::is_abstract_v<Concrete>)
            return nullptr;
        else
            return new (std::nothrow) Concrete();
    }
    virtual Concrete* CopyProduct([[maybe_unused]] const Concrete& source)
    {
        if constexpr (std::is_abstract_v<Concrete>)
            return nullptr;
        else
            return new (std::nothrow) Concrete(source);
    }
    // Applies the recorded parts to a new product and checks the parts it
    // cannot do without.
    virtual std::uint32_t ApplyParts(Concrete& product) { return QVD_OK; }
    virtual void ClearParts() {}
    virtual bool HasDelivery() const { return false; }
    virtual std::uint32_t DeliverTo(Product* product) { return QVD_E_FAIL; }

    void MarkSet(std::uint32_t setterBit) { m_dwSetterMask |= setterBit; }
    bool WasSet(std::uint32_t setterBit) const { return (m_dwSetterMask & setterBit) != 0; }
    Concrete* Constructing() const { return m_pProduct; }

private:
    Product* TakeProduct()
    {
        Product* product = m_pProduct;
        m_pProduct = nullptr;
        m_bBuilt = false;
        m_bConstructing = false;
        m_dwSetterMask = 0;
        return product;
    }

    Concrete* m_pProduct = nullptr;
    bool m_bBuilt = false;
    bool m_bConstructing = false;
    bool m_bCreateAtBegin;
    std::uint32_t m_dwSetterMask = 0;
};
