/*
 * Checks the key models of an 18-key and a 29-key device, the key objects they hold, and the
 * numbers that count as shift states and families. A model is built empty and gets its keys from
 * Initialize, so the tests call that before they look for a key. The same key must then come back
 * by position, code, id and string id, while the extra script key is left out of the count and the
 * positions. Key names pass through a string table shared by the whole process, which is why the
 * expected names are worked out through the same lookup.
 */
#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Shared/CGameKey.h"
#include "Model/Shared/CKeyboardModel.h"

#include "platform/StringTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString sidOf(const IQVD_GameKey* key)
{
    IQVD_String sid;
    key->GetSID(sid);
    return sid.c_str();
}

QString nameOf(const IQVD_GameKey* key)
{
    IQVD_String name;
    key->GetName(name);
    return name.c_str();
}

// Text missing from the table falls back to the id in decimal, so the expectation holds whether or
// not a table is installed: 1093 without an entry gives "1093".
QString localized(std::uint32_t id)
{
    return platform::localizedString(id, QString::number(id));
}

struct ModelCase {
    const char* name;
    std::function<std::unique_ptr<CKeyboardModel>()> make;
    // Leaves out the script key, as GetGameKeyCount does.
    int pKeyCount;
};

// Factories instead of ready models, so each test starts from a fresh one that Initialize has not
// touched.
const ModelCase kModels[] = {
    {"18-key keyboard", [] { return std::make_unique<CKeyboardModel>(); }, 18},
    {"29-key gameboard", [] { return std::make_unique<CKeyboardModelZephyr>(); }, 29},
};

// Name ids of P1 .. P29: 1093 .. 1110, then 4501 .. 4511.
std::uint32_t nameIdOf(int position)
{
    // The ids jump after the eighteenth key: position 17 gives 1110, position 18 gives 4501 and
    // position 28 gives 4511.
    return position < 18 ? 1093u + std::uint32_t(position) : 4501u + std::uint32_t(position - 18);
}

} // namespace

TEST(KeyboardModel, HoldsItsPKeysInOrderThenTheScriptKey)
{
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<CKeyboardModel> model = m.make();
        EXPECT_EQ(model->GetGameKeyCount(), 0) << "built empty";
        ASSERT_EQ(model->Initialize(), QVD_OK);
        ASSERT_EQ(model->GetGameKeyCount(), m.pKeyCount);
        for (int n = 0; n < m.pKeyCount; ++n) {
            const IQVD_GameKey* key = model->GetGameKeyByNo(n);
            ASSERT_NE(key, nullptr) << n;
            // String ids count from one, positions and codes from zero: position 0 is P1 with code
            // 0.
            EXPECT_EQ(sidOf(key), QStringLiteral("P%1").arg(n + 1));
            EXPECT_EQ(key->GetCode(), n);
            EXPECT_EQ(nameOf(key), localized(nameIdOf(n))) << n;
            EXPECT_EQ(model->GetGameKeyByCode(n), key);
        }
        EXPECT_EQ(model->GetGameKeyByNo(m.pKeyCount), nullptr) << "the script key is not found by position";
        EXPECT_EQ(model->GetGameKeyByNo(-1), nullptr);

        const IQVD_GameKey* script = model->GetGameKeyByCode(GAMEKEY_CODE_SCRIPT);
        ASSERT_NE(script, nullptr);
        EXPECT_EQ(sidOf(script), "PLUA");
        EXPECT_EQ(nameOf(script), localized(0));
        // In the 29-key model the first two codes are the same, in the 18-key model they are 18
        // and 29.
        for (GAMEKEY_CODE missing : {GAMEKEY_CODE(m.pKeyCount), GAMEKEY_CODE(29), GAMEKEY_CODE(31), GAMEKEY_CODE_NONE})
            EXPECT_EQ(model->GetGameKeyByCode(missing), nullptr) << missing;
    }
}

TEST(KeyboardModel, KeyNamesComeFromTheStringTableOrElseTheirIds)
{
    platform::StringTable table;
    ASSERT_TRUE(table.addText("1093 = Key One\n4511 = Key Twenty-Nine\n0 = Script\n").isEmpty());
    platform::StringTable::setMainTable(table);
    CKeyboardModelZephyr model;
    model.Initialize();
    // Taking the table away before the names are read shows that Initialize looked them up and the
    // keys kept them. It also keeps this text out of the tests that follow.
    platform::StringTable::setMainTable(platform::StringTable());

    EXPECT_EQ(nameOf(model.GetGameKeyByNo(0)), "Key One");
    EXPECT_EQ(nameOf(model.GetGameKeyByNo(1)), "1094");
    EXPECT_EQ(nameOf(model.GetGameKeyByNo(18)), "4501");
    EXPECT_EQ(nameOf(model.GetGameKeyByNo(28)), "Key Twenty-Nine");
    EXPECT_EQ(nameOf(model.GetGameKeyByCode(GAMEKEY_CODE_SCRIPT)), "Script");
}

TEST(KeyboardModel, KeyIdsCarryTheirPositionsSoLookupByIdFindsEachKey)
{
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<CKeyboardModel> model = m.make();
        model->Initialize();
        for (int n = 0; n <= m.pKeyCount; ++n) {
            // The last pass, with n equal to the count, takes the script key. Its id carries the
            // position after the P keys, 18 or 29, and not its code.
            IQVD_GameKey* key = n < m.pKeyCount ? model->GetGameKeyByNo(n) : model->GetGameKeyByCode(GAMEKEY_CODE_SCRIPT);
            EXPECT_EQ(key->GetID() & 0xFFFFu, std::uint32_t(n));
            EXPECT_EQ(model->GetGameKeyByID(key->GetID()), key);
        }
        // The first key has zero in the low 16 bits, so its id differs from 0 by the upper bits
        // alone.
        EXPECT_EQ(model->GetGameKeyByID(0), nullptr);
    }
}

TEST(KeyboardModel, FindsKeysByStringIdIgnoringCase)
{
    CKeyboardModelZephyr model;
    model.Initialize();
    struct Case {
        const char* sid;
        GAMEKEY_CODE code; // NONE: not found
    };
    const Case cases[] = {{"p7", 6}, {"P29", 28}, {"plua", GAMEKEY_CODE_SCRIPT}, {"P30", GAMEKEY_CODE_NONE},
                          {"", GAMEKEY_CODE_NONE}, {"P", GAMEKEY_CODE_NONE}};
    for (const Case& c : cases) {
        const IQVD_GameKey* key = model.GetGameKeyBySID(c.sid);
        // A key that was not found is turned into the code NONE, so one comparison serves hits and
        // misses.
        EXPECT_EQ(key ? key->GetCode() : GAMEKEY_CODE_NONE, c.code) << c.sid;
    }
    CKeyboardModel keyboard;
    keyboard.Initialize();
    EXPECT_EQ(keyboard.GetGameKeyBySID("P19"), nullptr);
}

TEST(GameKey, StartsWithoutCodeAndAnswersAsANamedObject)
{
    CGameKeyFactory factory;
    IQVD_GameKey* key = factory.CreateGameKeyStr("P3", "Third", 2);
    EXPECT_EQ(sidOf(key), "P3");
    EXPECT_EQ(nameOf(key), "Third");
    EXPECT_EQ(key->GetCode(), 2);
    // The runtime class is the record of the named-object base, which is why the cast to that base
    // hands back the same pointer.
    EXPECT_EQ(key->GetRuntimeClass(), &IQVD_Name_SIDObject::StaticTypeRecord());
    EXPECT_EQ(QVD_DynamicCast<IQVD_Name_SIDObject>(key), key);
    EXPECT_EQ(factory.Destroy(key), QVD_OK);
    EXPECT_EQ(factory.Destroy(nullptr), QVD_E_INVALIDARG);

    CGameKey fresh;
    EXPECT_EQ(fresh.GetCode(), GAMEKEY_CODE_NONE);
    EXPECT_EQ(fresh.SetCode(30), QVD_OK);
    EXPECT_EQ(fresh.GetCode(), 30);
}

TEST(GameKeyTypes, ShiftStatesAndFamiliesThatSettersAccept)
{
    EXPECT_EQ(GAMEKEYSHIFTSTATE_M1, 0);
    EXPECT_EQ(GAMEKEYSHIFTSTATE_M2, 1);
    EXPECT_EQ(GAMEKEYSHIFTSTATE_M3, 2);
    EXPECT_EQ(GAMEKEYSHIFTSTATE_SCRIPTING, 4);
    EXPECT_EQ(QVDAF_NULL, 0);
    EXPECT_EQ(QVDAF_KEYBOARD, 1);
    EXPECT_EQ(QVDAF_LHC, 2);

    // Each value is tried as a shift state and as a family. 0 is M1 as a shift state but no family
    // to assign, 4 is assignable but belongs to no M key, and 3 is a gap between the two.
    struct Case {
        std::int32_t value;
        bool assignableShiftState;
        bool mKeyShiftState;
        bool assignableFamily;
    };
    const Case cases[] = {
        {0, true, true, false}, {1, true, true, true},    {2, true, true, true},
        {3, false, false, false}, {4, true, false, false}, {5, false, false, false},
        {-1, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAssignableShiftState(c.value), c.assignableShiftState) << c.value;
        EXPECT_EQ(IsMKeyShiftState(c.value), c.mKeyShiftState) << c.value;
        EXPECT_EQ(IsAssignableFamily(c.value), c.assignableFamily) << c.value;
    }
}
