/*
 * Takes a factory through its construction protocol: begin, record the parts, build, then hand
 * out, deliver or abort the product, with the result codes checked along the way. Widget counts
 * its live objects, so a test can tell whether an abandoned or destroyed product is really gone.
 * Gadget shares Widget's base class but not its type, which gives the copy test a source to
 * refuse. A factory also registers as the single instance of its interface, so two must not live
 * at once in one process.
 */
#include "Model/Interface/IQVD_GenericFactory.h"
#include "Model/Interface/QVD_Singleton.h"
#include "Model/Interface/TGenericFactory.h"

#include "Utilities/Guid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class Widget : public IQVD_Name_SIDObject
{
    QVD_DECLARE_DYNAMIC(Widget)
public:
    Widget() { ++s_nLive; }
    // Copies have to count too, because the destructor counts down for them as well; otherwise
    // each copy would leave the total one too low.
    Widget(const Widget& other) : IQVD_Name_SIDObject(other) { ++s_nLive; }
    ~Widget() override { --s_nLive; }
    static inline int s_nLive = 0;
};
QVD_IMPLEMENT_DYNAMIC(Widget, IQVD_Name_SIDObject)

class Gadget : public IQVD_Name_SIDObject
{
    QVD_DECLARE_DYNAMIC(Gadget)
};
QVD_IMPLEMENT_DYNAMIC(Gadget, IQVD_Name_SIDObject)

class IWidgetFactory : public IQVD_GenericFactory<IQVD_Name_SIDObject>, public QVD_Singleton<IWidgetFactory>
{
public:
    virtual std::uint32_t SetName(const QString& name) = 0;
};

// A factory that records its one setter, requires it, and delivers to a
// collecting list when one is set.
class WidgetFactory : public TGenericFactory<IWidgetFactory, IQVD_Name_SIDObject, Widget>
{
public:
    explicit WidgetFactory(bool createAtBegin = false) : TGenericFactory(createAtBegin) {}
    std::uint32_t Initialize() override { return QVD_OK; }

    std::uint32_t SetName(const QString& name) override
    {
        m_Name = name;
        // The mark, not the text, is what ApplyParts asks for, so an empty name still counts as
        // given.
        MarkSet(kName);
        return QVD_OK;
    }

    // Not owned: the list must outlive any delivery. Null means there is nowhere to deliver to.
    std::vector<IQVD_Name_SIDObject*>* m_pDelivery = nullptr;

protected:
    std::uint32_t ApplyParts(Widget& product) override
    {
        if (!WasSet(kName))
            return QVD_E_INVALIDARG;
        product.SetName(m_Name);
        return QVD_OK;
    }
    void ClearParts() override { m_Name.clear(); }
    bool HasDelivery() const override { return m_pDelivery != nullptr; }
    // Relies on HasDelivery having been true. The list receives the product itself, and whoever
    // holds the list must destroy it.
    std::uint32_t DeliverTo(IQVD_Name_SIDObject* product) override
    {
        m_pDelivery->push_back(product);
        return QVD_OK;
    }

private:
    static constexpr std::uint32_t kName = 1;
    QString m_Name;
};

QString nameOf(const IQVD_Name_SIDObject* object)
{
    IQVD_String name;
    object->GetName(name);
    return name.c_str();
}

} // namespace

TEST(GenericFactory, BuildsWithTheRecordedParts)
{
    WidgetFactory factory;
    ASSERT_EQ(factory.BeginConstruction(), QVD_OK);
    // The refused build leaves the construction open, so the name can still be added and the next
    // build succeeds.
    EXPECT_EQ(factory.BuildProduct(), QVD_E_INVALIDARG) << "the name is required";
    factory.SetName("Fire");
    EXPECT_EQ(factory.BuildProduct(), QVD_OK);
    EXPECT_EQ(factory.BuildProduct(), QVD_OK) << "building twice is harmless";
    IQVD_Name_SIDObject* product = factory.GetProduct();
    EXPECT_EQ(nameOf(product), "Fire");
    EXPECT_FALSE(factory.IsConstructing());
    factory.Destroy(product);
    EXPECT_EQ(Widget::s_nLive, 0);
}

TEST(GenericFactory, ProductThatDoesNotBuildIsNeverHandedOut)
{
    WidgetFactory factory;
    factory.BeginConstruction();
    // Without a name ApplyParts refuses, and GetProduct then ends the construction instead of
    // leaving it open for another try.
    EXPECT_EQ(factory.GetProduct(), nullptr);
    EXPECT_FALSE(factory.IsConstructing());
    EXPECT_EQ(Widget::s_nLive, 0);
}

TEST(GenericFactory, CopyNeedsASourceOfTheConcreteClass)
{
    WidgetFactory factory;
    Gadget gadget;
    EXPECT_EQ(factory.BeginConstructionCopy(nullptr), QVD_E_INVALIDARG);
    EXPECT_EQ(factory.BeginConstructionCopy(&gadget), QVD_E_INVALIDARG);
    EXPECT_FALSE(factory.IsConstructing());

    Widget original;
    original.SetName("Original");
    ASSERT_EQ(factory.BeginConstructionCopy(&original), QVD_OK);
    // The original and its copy. The copy exists from the begin call on, and it needs no SetName
    // on the factory.
    EXPECT_EQ(Widget::s_nLive, 2);
    IQVD_Name_SIDObject* copy = factory.GetProduct();
    EXPECT_EQ(Widget::s_nLive, 2) << "the copy is the product, nothing built twice";
    EXPECT_NE(copy, &original);
    EXPECT_EQ(nameOf(copy), "Original");
    factory.Destroy(copy);
}

TEST(GenericFactory, DeliveryAndAbort)
{
    WidgetFactory factory(true);
    EXPECT_EQ(factory.AbortProduct(), QVD_OK) << "aborting while idle does nothing";

    factory.BeginConstruction();
    EXPECT_TRUE(factory.IsConstructing()) << "this factory makes its product at once";
    factory.SetName("Kept");
    // A failed delivery keeps the product, so the construction has to be aborted before the next
    // begin.
    EXPECT_EQ(factory.DeliverProduct(), QVD_E_FAIL) << "nothing to deliver to";
    EXPECT_TRUE(factory.IsConstructing());
    factory.AbortProduct();
    EXPECT_FALSE(factory.IsConstructing());
    EXPECT_EQ(Widget::s_nLive, 0);

    std::vector<IQVD_Name_SIDObject*> delivered;
    factory.m_pDelivery = &delivered;
    factory.BeginConstruction();
    factory.SetName("Sent");
    EXPECT_EQ(factory.DeliverProduct(), QVD_OK);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(nameOf(delivered[0]), "Sent");
    factory.Destroy(delivered[0]);
    EXPECT_EQ(factory.Destroy(nullptr), QVD_OK);
}

TEST(GenericFactoryDeathTest, ProtocolMisuseIsAProgrammingError)
{
    // The first begin must already create the product, hence true: the assertion looks at the
    // product pointer. The statement runs in a child process, so its factory never registers in
    // this one.
    EXPECT_DEATH(
        {
            WidgetFactory factory(true);
            factory.BeginConstruction();
            factory.BeginConstruction();
        },
        "failed assertion `NULL == m_pProduct'");
    // The first GetProduct gives the product away and clears the pointer, which the second one
    // trips over.
    EXPECT_DEATH(
        {
            WidgetFactory factory;
            factory.BeginConstruction();
            factory.SetName("x");
            factory.GetProduct();
            factory.GetProduct();
        },
        "failed assertion `NULL != m_pProduct'");
}

TEST(SingletonDeathTest, OneInstancePerInterface)
{
    EXPECT_DEATH(
        {
            WidgetFactory first;
            WidgetFactory second;
        },
        "failed assertion `!m_pSingletonInstance'");
    EXPECT_DEATH(IWidgetFactory::GetInstance(), "failed assertion `NULL != QVD_Singleton<T>::m_pSingletonInstance'");
}

TEST(Singleton, RegistersAndUnregisters)
{
    EXPECT_FALSE(IWidgetFactory::HasInstance());
    {
        WidgetFactory factory;
        EXPECT_EQ(IWidgetFactory::GetInstance(), &factory);
    }
    EXPECT_FALSE(IWidgetFactory::HasInstance());
    // Registering again works only because the inner factory gave up its place when its scope
    // ended.
    WidgetFactory again;
    EXPECT_EQ(IWidgetFactory::GetInstance(), &again);
}

TEST(GenericFactory, GeneratesDistinctGuidTexts)
{
    std::set<QString> texts;
    for (int i = 0; i < 100; ++i) {
        const QString text = IQVD_GenericFactory<IQVD_Name_SIDObject>::GenerateGUID();
        EXPECT_TRUE(IsGuidText(text)) << text.toStdString();
        EXPECT_EQ(text, text.toUpper());
        // The set drops duplicates, so a size of 100 at the end means that no text came twice.
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 100u);
}
