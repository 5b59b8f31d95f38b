/*
 * Checks the containers that hold model objects, the IDs they hand out, and the iterators that
 * walk them. An ID joins a running counter with a hint, the position at which the object is
 * expected, so a lookup can try that position before walking the list. Several tests compare exact
 * counter values, so the order of the calls matters: each ID handed out moves the counter on. The
 * containers hold plain pointers to items that live on the test's stack.
 */
#include "Model/Interface/CMacroIterator.h"
#include "Model/Interface/TObjectContainer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Smallest object the containers and iterators accept: an ID from the base class plus the family
// that CMacroIterator filters by.
class Item : public IQVD_Name_SIDObject
{
public:
    explicit Item(const char* sid, int family = 5)
        : m_nFamily(family)
    {
        SetSID(QString(sid));
    }
    int GetMacroFamily() const { return m_nFamily; }

private:
    int m_nFamily;
};

// Builds the expected ID for a hint 16 bits wide: id(2, 1) is 2 * 65536 + 1 = 131073.
constexpr std::uint32_t id(std::uint32_t counter, std::uint32_t hint) { return (counter << 16) | hint; }

std::vector<Item*> order(const TObjectContainer<Item>& container)
{
    return {container.begin(), container.end()};
}

} // namespace

TEST(HandleGenerator, CounterComesFirstThenTheHint)
{
    CHandleGenerator generator(0, 16);
    EXPECT_EQ(generator.GenerateID(0), id(1, 0));
    EXPECT_EQ(generator.GenerateID(0xFFFF), id(2, 0xFFFF));
    EXPECT_EQ(generator.ExtractCacheHint(id(9, 7)), 7u);
    // Narrowing the hint to 4 bits leaves the counter running: the third ID is 3 * 16 + 3 = 51.
    generator.SetCacheLogSize(4);
    EXPECT_EQ(generator.GenerateID(3), (3u << 4) | 3u);
}

// Shifting a 32-bit value by 32 is undefined in C++, so 31 is the largest size allowed.
TEST(HandleGeneratorDeathTest, LogSizeOf32IsAProgrammingError)
{
    EXPECT_DEATH(CHandleGenerator(0, 32), "failed assertion `cacheLogSize < 32'");
}

TEST(SIDObjectContainer, IdsCarryTheirPositionAsHint)
{
    Item a("A"), b("B"), c("C"), d("D"), e("E");
    TSIDObjectContainer<Item> container;
    container.AddObject(&a);
    container.AddObject(&b);
    container.AddObject(&c);
    EXPECT_EQ(a.GetID(), id(1, 0));
    EXPECT_EQ(b.GetID(), id(2, 1));
    EXPECT_EQ(c.GetID(), id(3, 2));
    EXPECT_EQ(container.GetByID(b.GetID()), &b);

    // Adding in front moves the others, so they all get new IDs with their new positions, and d is
    // numbered last. IDs noted before this call no longer match.
    container.AddObjectToFront(&d);
    EXPECT_EQ(order(container), (std::vector<Item*>{&d, &a, &b, &c}));
    EXPECT_EQ(a.GetID(), id(4, 1));
    EXPECT_EQ(b.GetID(), id(5, 2));
    EXPECT_EQ(c.GetID(), id(6, 3));
    EXPECT_EQ(d.GetID(), id(7, 0));

    // Inserting in the middle numbers only the new object. Its hint is 4 although it stands at 1,
    // so the hint may only speed up a lookup, not decide it.
    container.InsertObjectByNo(&e, 1);
    EXPECT_EQ(e.GetID(), id(8, 4)) << "the hint is the old count";
    EXPECT_EQ(container.GetByNo(1), &e);
    EXPECT_EQ(container.GetByID(e.GetID()), &e) << "found by the walk";
    // Hint 0 leads to an object, but its ID differs, so nothing is found.
    EXPECT_EQ(container.GetByID(id(99, 0)), nullptr);
}

TEST(SIDObjectContainer, FindsByStringIdIgnoringCase)
{
    Item p1("P1"), p3("P3");
    TSIDObjectContainer<Item> container;
    container.AddObject(&p1);
    container.AddObject(&p3);
    EXPECT_EQ(container.GetBySID(QString("p3")), &p3);
    EXPECT_EQ(container.GetBySID(IQVD_String(QString("P1"))), &p1);
    EXPECT_EQ(container.GetBySID(QString("P2")), nullptr);
}

TEST(SIDObjectContainer, AddObjectWithIdRefusesATakenId)
{
    Item a("A"), copy("A2");
    TSIDObjectContainer<Item> container;
    container.AddObject(&a);
    copy.SetID(a.GetID());
    EXPECT_FALSE(container.AddObjectWithID(&copy));
    EXPECT_EQ(container.GetCount(), 1);
    // This call keeps the ID the object brings along. Hint 3 lies beyond the two entries, and the
    // lookup still succeeds.
    copy.SetID(id(50, 3));
    EXPECT_TRUE(container.AddObjectWithID(&copy));
    EXPECT_EQ(copy.GetID(), id(50, 3));
    EXPECT_EQ(container.GetByID(id(50, 3)), &copy);
}

// The plain container accepts the same object twice. Removing by a bad index just answers false,
// unlike GetByNo, which asserts.
TEST(ObjectContainer, RemovalsAndBounds)
{
    Item a("A"), b("B");
    TObjectContainer<Item> container;
    container.AddObject(&a);
    container.AddObject(&b);
    container.AddObject(&a);
    EXPECT_FALSE(container.RemoveObjectByNo(-1));
    EXPECT_FALSE(container.RemoveObjectByNo(3));
    EXPECT_TRUE(container.RemoveObject(&a));
    EXPECT_EQ(order(container), (std::vector<Item*>{&b, &a})) << "only the first match goes";
    EXPECT_TRUE(container.ObjectExists(&a));
    EXPECT_TRUE(container.RemoveObjectByNo(1));
    EXPECT_FALSE(container.RemoveObject(&a));
    container.InsertObjectByNo(&a, 0);
    EXPECT_EQ(order(container), (std::vector<Item*>{&a, &b}));
}

TEST(ObjectContainerDeathTest, GetByNoOutsideTheListIsAProgrammingError)
{
    TObjectContainer<Item> container;
    EXPECT_DEATH(container.GetByNo(0), "failed assertion `nIndex < GetCount\\(\\)'");
    EXPECT_DEATH(container.GetByNo(-1), "failed assertion `0 <= nIndex'");
}

TEST(Iterator, WalksASnapshot)
{
    Item a("A"), b("B");
    TSIDObjectContainer<Item> container;
    container.AddObject(&a);
    container.AddObject(&b);
    TIterator<Item> iterator(container);
    // The iterator has already copied the pointers, so emptying the container does not cut the
    // walk short. The items themselves must stay alive.
    container.RemoveAll();
    std::vector<Item*> seen;
    for (; !iterator.IsDone(); iterator.Next())
        seen.push_back(iterator.Current());
    EXPECT_EQ(seen, (std::vector<Item*>{&a, &b}));
}

TEST(MacroIterator, FamilyFilter)
{
    Item single("S", 4), multiA("M1", 5), text("T", 7), multiB("M2", 5);
    TSIDObjectContainer<Item> onlyOthers, mixed;
    onlyOthers.AddObject(&single);
    onlyOthers.AddObject(&text);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument.
    EXPECT_TRUE((CMacroIterator<5, Item>(onlyOthers).IsDone()));

    for (Item* item : {&single, &multiA, &text, &multiB})
        mixed.AddObject(item);
    std::vector<Item*> multiKey, every;
    for (CMacroIterator<5, Item> it(mixed); !it.IsDone(); it.Next())
        multiKey.push_back(it.Current());
    // No item here has family 1, yet all four are visited: 1 stands for every family.
    for (CMacroIterator<1, Item> it(mixed); !it.IsDone(); it.Next())
        every.push_back(it.Current());
    EXPECT_EQ(multiKey, (std::vector<Item*>{&multiA, &multiB}));
    EXPECT_EQ(every.size(), 4u);
}
