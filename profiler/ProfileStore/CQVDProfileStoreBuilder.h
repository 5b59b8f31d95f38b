#pragma once

#include "ProfileStore/CXMLDomBuilder.h"

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_Macro.h"

#include <QStringList>

#include <cstdint>
#include <span>
#include <vector>

class IQVD_Event;
class IQVD_KeyboardModel;
class IQVD_Profile;

// Turns profiles into the profile XML and back. Reading makes the model
// objects through the model's factories; writing walks a profile through its
// read interface. Elements that a file gets wrong (an unknown mouse button,
// game key or shift state, a shell or function macro without exactly one
// event, a value a factory refuses) are skipped, and each is reported in
// GetReadProblems; nothing a file holds can stop the program.
class CQVDProfileStoreBuilder : public CXMLDomBuilder
{
public:
    CQVDProfileStoreBuilder();
    ~CQVDProfileStoreBuilder() override;

    // Reads every profile element of a profiles document (the root's
    // "profile" children) into new profiles, appended to `profiles` in
    // document order; the caller destroys them through the profile factory.
    // The document is read as the parser walks it, without a tree of it:
    // what it holds beyond the profiles' own texts costs no memory.
    // False, and no profile, for a document that is malformed or beyond the
    // limits LoadFromBuffer sets.
    bool ReadProfiles(const void* bytes, std::uint32_t size, std::vector<IQVD_Profile*>& profiles);
    // The same, from a document recorded beforehand (Record), perhaps on
    // another thread; the profiles are made on the caller's.
    bool ReadProfiles(const Recording& recording, std::vector<IQVD_Profile*>& profiles);
    // Appends a profile element; the signature list is not used.
    bool AddProfile(IQVD_Profile* profile, const void* signatureList = nullptr);
    CXMLNode* get_profiles_node(bool flag);

    // The pretty-printed document of the profiles, in order: what every
    // profile file and export holds. NULL entries are left out.
    static QByteArray ProfilesDocument(std::span<IQVD_Profile* const> profiles);

    // What was skipped while reading, one line each, for the caller to report.
    const QStringList& GetReadProblems() const { return m_ReadProblems; }

    static GAMEKEY_CODE XML2GameKey(QStringView text);
    static bool XML2ShiftState(QStringView text, GAMEKEY_SHIFTSTATE& shiftState);
    static ASSIGNMENT_PLAYMODE XML2PlayMode(QStringView text);
    static ASSIGNMENT_FAMILY XML2AssignmentFamily(QStringView text);
    static MACRO_FUNCTION XML2MacroFunction(QStringView text);
    // Mouse event kind for the name, for a press or a release; 0 for none.
    static std::uint32_t XML2MouseButton(QStringView text, bool press);

private:
    class Attributes;
    class ProfileReader;

    // ReadProfiles, with the document's tokens handed to the reader by
    // `handTokens`, which answers whether the document was whole.
    template <typename HandTokens>
    bool ReadProfilesFrom(std::vector<IQVD_Profile*>& profiles, HandTokens&& handTokens);

    void create_event(const Attributes& attributes, bool& usable);
    void create_assignment(QStringView gameKeyText, QStringView shiftText, QStringView familyText,
                           const QString& macroGuid, QStringView playMode);
    // The key code of an event, -1 when it names no key.
    static std::int32_t KeyCodeOf(const Attributes& attributes);
    static const IQVD_KeyboardModel* KeyboardModelOf(ASSIGNMENT_FAMILY family);
    void Problem(const QString& text);

    void add_profile(IQVD_Profile* profile);
    void add_macro(CXMLNode* macros, IQVD_Macro* macro);
    void add_shell_macro(CXMLNode* element, const IQVD_MacroShell& macro);
    void add_function_macro(CXMLNode* element, const IQVD_MacroFunction& macro);
    void add_singlekey_macro(CXMLNode* element, const IQVD_MacroSingleKey& macro);
    void add_textblock_macro(CXMLNode* element, const IQVD_MacroTextBlock& macro);
    void add_multikey_macro(CXMLNode* element, const IQVD_MacroMultiKey& macro);
    void add_multimacro_macro(CXMLNode* element, const IQVD_MacroMultiMacro& macro);
    void add_event(CXMLNode* parent, const IQVD_Event& event);
    void add_assignment(CXMLNode* assignments, const IQVD_Assignment& assignment);

    QStringList m_ReadProblems;
    QString m_CurrentProfile;
};
