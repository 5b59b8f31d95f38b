// The bound on a pattern search's work: far above ordinary searches on
// ordinary text, at the limit for patterns that backtrack without end.

#include "Scripting/ScriptPatternWork.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Appends piece the given number of times; 0 gives an empty text.
std::string Repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One search and whether it must be refused. The name becomes part of the test's name, so it has
// to be unique and made of letters, digits and underscores.
struct PatternCase
{
    const char* name;
    std::string subject;
    std::string pattern;
    PatternSearch search;
    bool plain;
    bool refused;
};

// googletest finds this overload by argument type and prints a failing row by its name instead of
// dumping the object's bytes.
void PrintTo(const PatternCase& row, std::ostream* out)
{
    *out << row.name;
}

class PatternWork : public testing::TestWithParam<PatternCase>
{
};

TEST_P(PatternWork, RefusesOnlySearchesThatCanBacktrackWithoutEnd)
{
    const PatternCase& row = GetParam();
    const std::uint64_t bound = PatternWorkBound(row.subject, row.pattern, row.search, row.plain);
    // The two checks together pin a refused search to exactly the limit: the bound stops there and
    // never goes above it.
    EXPECT_LE(bound, kPatternWorkLimit);
    EXPECT_EQ(bound >= kPatternWorkLimit, row.refused) << bound;
}

const std::string kLongA(100'000, 'a');
const std::string kText = Repeated("key = value, name=M1 ", 5'000); // 105 KB

// The last two fields are plain and refused. Length alone does not decide: 30 bytes are refused
// with ten lazy items, while 105 KB pass with a single class repeated. A plain search can be
// refused too: the needle of 5,001 bytes has 95,000 possible starts in kLongA, each matching 5,000
// bytes before it fails, or about 475 million comparisons.
INSTANTIATE_TEST_SUITE_P(
    Searches, PatternWork,
    testing::Values(
        PatternCase{"LazyChainOnLongRun", kLongA, ".-.-.-.-.-.-b", PatternSearch::Find, false, true},
        PatternCase{"GreedyThenMissingByte", kLongA, "a*b", PatternSearch::Find, false, true},
        PatternCase{"CapturesOfLazyItems", kLongA, "^(.-)(.-)(.-)x$", PatternSearch::Find, false, true},
        PatternCase{"ShortSubjectManyItems", std::string(30, 'a'), Repeated(".-", 10) + "b", PatternSearch::Find,
                    false, true},
        PatternCase{"BalanceOnLongText", std::string(100'000, '('), "%b()", PatternSearch::Find, false, true},
        PatternCase{"GreedyCaptureAndBackReference", kLongA, "(a*)%1b", PatternSearch::Iterate, false, true},
        PatternCase{"SetRangeCoversTheRun", kLongA, "[0-9a-f]*[x-z]-b", PatternSearch::Substitute, false, true},
        PatternCase{"PlainSearchForLongNeedle", kLongA, std::string(5'000, 'a') + "b", PatternSearch::Find, true,
                    true},
        PatternCase{"TrimLongText", kText, "^%s*(.-)%s*$", PatternSearch::Find, false, false},
        PatternCase{"CollapseSpaces", kText, "%s+", PatternSearch::Substitute, false, false},
        PatternCase{"WordsOfText", kText, "%a+", PatternSearch::Iterate, false, false},
        PatternCase{"PairsOfShortText", Repeated("key = value, ", 200), "(%w+)%s*=%s*(%w+)",
                    PatternSearch::Iterate, false, false},
        PatternCase{"AnchoredNameOfALine", kText, "^(%w+)%s*=", PatternSearch::Find, false, false},
        PatternCase{"PlainWordInText", kText, "name", PatternSearch::Find, true, false},
        PatternCase{"NegatedSetOfText", kText, "[^,]+", PatternSearch::Iterate, false, false},
        PatternCase{"CaretIsAByteForIterate", kText, "^=", PatternSearch::Iterate, false, false},
        PatternCase{"EmptyPatternAndSubject", "", "", PatternSearch::Find, false, false}),
    [](const testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

} // namespace
