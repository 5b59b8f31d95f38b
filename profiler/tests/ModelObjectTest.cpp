/*
 * Exercises the model's base objects: their text getters, their copying, and the type records
 * behind run-time casts. The first cases set texts on an IQVD_Name_SIDObject and read them back
 * through the buffer or IQVD_String getters. The later ones use two small local classes whose
 * records form one chain down to IQVD_Object and one chain of a single record. Casts are made
 * through IQVD_Object pointers, so the answer has to come from the records and not from the static
 * type.
 */
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/ModelResults.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// A small tree like the model's: a named object class, and a root record
// that differs from its C++ class tree (as the event sequence's does).
class TestNamed : public IQVD_Name_SIDObject
{
    // The record is a static member named after the class, TestNamed_TYPE. The tests name it from
    // outside, so the macro has to leave it public although a class body starts out private.
    QVD_DECLARE_DYNAMIC(TestNamed)
};
QVD_IMPLEMENT_DYNAMIC(TestNamed, IQVD_Name_SIDObject)

class TestRooted : public IQVD_IDObject
{
    QVD_DECLARE_DYNAMIC(TestRooted)
};
// In C++ this class derives from IQVD_IDObject, but its record is a root, so a walk from record to
// base record ends here at once.
QVD_IMPLEMENT_DYNAMIC_ROOT(TestRooted)

} // namespace

TEST(ModelObject, BufferGettersRefuseBuffersWithoutRoomForTheTerminator)
{
    IQVD_Name_SIDObject object;
    object.SetName(QString("abcd"));
    object.SetSID(QString("P1"));
    std::array<char16_t, 8> buffer;
    buffer.fill(u'#');
    // The size counts char16_t units including the terminator: "abcd" needs 4 + 1 = 5, so 4 is
    // refused and 5 just fits. The stated size decides, not the 8 units the array really has.
    EXPECT_EQ(object.GetName(buffer.data(), 4), QVD_E_INVALIDARG);
    EXPECT_EQ(buffer[0], u'#') << "buffer untouched on failure";
    EXPECT_EQ(object.GetName(buffer.data(), 5), QVD_OK);
    EXPECT_EQ(QString::fromUtf16(buffer.data()), "abcd");
    // A null buffer is refused however large the stated size is.
    EXPECT_EQ(object.GetSID(nullptr, 100), QVD_E_INVALIDARG);
    EXPECT_EQ(object.GetSID(buffer.data(), 3), QVD_OK);
    EXPECT_EQ(QString::fromUtf16(buffer.data()), "P1");
}

TEST(ModelObject, NullTextsGiveEmptyStrings)
{
    IQVD_Name_SIDObject object;
    object.SetName(QString("x"));
    object.SetName(QString());
    // Starts out with text, so a getter that succeeded without writing anything would show up as
    // "before".
    IQVD_String name(QString("before"));
    EXPECT_EQ(object.GetName(name), QVD_OK);
    EXPECT_TRUE(name.is_empty());
    EXPECT_TRUE(name.wrapsString());
}

TEST(ModelObject, CopyFromCopiesIdStringIdAndName)
{
    IQVD_Name_SIDObject source, target;
    source.SetID(42);
    source.SetSID(QString("DCF50AE2-3712-4381-BC0D-4F0F5A9E9803"));
    source.SetName(QString("Reload"));
    EXPECT_EQ(target.CopyFrom(source), QVD_OK);
    IQVD_String sid, name;
    target.GetSID(sid);
    target.GetName(name);
    EXPECT_EQ(target.GetID(), 42u);
    EXPECT_EQ(sid.c_str(), "DCF50AE2-3712-4381-BC0D-4F0F5A9E9803");
    EXPECT_EQ(name.c_str(), "Reload");

    // Self-copy has to keep the strings, which would be lost if the target's were released before
    // the source's were read.
    target.CopyFrom(target);
    target.GetName(name);
    EXPECT_EQ(name.c_str(), "Reload") << "copying into itself keeps everything";
    EXPECT_EQ(target.GetID(), 42u);

    IQVD_Name_SIDObject copy(source);
    // The source changes after the copy was made, so a string shared between the two would now
    // read "changed".
    source.SetName(QString("changed"));
    copy.GetName(name);
    EXPECT_EQ(name.c_str(), "Reload") << "copies own their strings";
}

TEST(ModelObject, TypeRecordsAnswerIsDerivedFromByIdentity)
{
    // The chain starts with the record itself: a type counts as derived from itself.
    const CDynamicTypeInfo& named = TestNamed::TestNamed_TYPE;
    for (const CDynamicTypeInfo* base : {&TestNamed::TestNamed_TYPE, &IQVD_Name_SIDObject::IQVD_Name_SIDObject_TYPE,
                                         &IQVD_SIDObject::IQVD_SIDObject_TYPE, &IQVD_IDObject::IQVD_IDObject_TYPE,
                                         &IQVD_Object::IQVD_Object_TYPE})
        EXPECT_TRUE(named.IsDerivedFrom(base)) << base->GetName().toStdString();
    EXPECT_FALSE(named.IsDerivedFrom(&TestRooted::TestRooted_TYPE));

    // Same text as TestNamed's record but another address, and the address is what decides.
    const CDynamicTypeInfo sameName{"TestNamed", nullptr};
    EXPECT_FALSE(named.IsDerivedFrom(&sameName)) << "names are never compared";
    EXPECT_EQ(named.GetName(), "TestNamed");
    EXPECT_EQ(CDynamicTypeInfo(nullptr, nullptr).GetName(), "NULL_CLASS_NAME");
}

TEST(ModelObject, SafeDowncastFollowsTheRecordsNotTheClassTree)
{
    TestNamed named;
    TestRooted rooted;
    IQVD_Object* namedObject = &named;
    IQVD_Object* rootedObject = &rooted;
    EXPECT_EQ(QVD_DynamicCast<IQVD_Object>(namedObject), namedObject);
    EXPECT_EQ(QVD_DynamicCast<IQVD_SIDObject>(namedObject), &named);
    EXPECT_EQ(QVD_DynamicCast<TestRooted>(namedObject), nullptr);
    EXPECT_EQ(QVD_DynamicCast<TestRooted>(rootedObject), &rooted);
    // A static upcast to IQVD_IDObject would compile here; the checked cast gives null because the
    // record chain stops at TestRooted.
    EXPECT_EQ(QVD_DynamicCast<IQVD_IDObject>(rootedObject), nullptr) << "its record has no base";
    EXPECT_EQ(QVD_DynamicCast<IQVD_Object>(rootedObject), nullptr);
    // The null needs its static type spelled out for the template; null in gives null out.
    EXPECT_EQ(QVD_DynamicCast<IQVD_Object>(static_cast<IQVD_Object*>(nullptr)), nullptr);
}
