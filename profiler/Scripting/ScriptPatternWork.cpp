/*
 * Computes, from the subject and the pattern alone and without running a match, a cap on the steps
 * a Lua pattern search may take. PatternWorkBound walks the pattern once from left to right:
 * SingleClass turns an item into the set of bytes it accepts, RunLengths measures how far that set
 * stretches in the subject, and Work multiplies the factors up to the limit. The cursor `at` is
 * passed by reference, so a helper must leave it just past what it read, or the next item is
 * misread.
 */
#include "Scripting/ScriptPatternWork.h"

#include <array>
#include <bitset>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
// Repeated classes whose runs are measured; past these, a repeated item
// counts as the whole subject (a bound, and a pattern with so many repeated
// classes saturates on any subject worth measuring).
constexpr std::size_t kMeasuredClasses = 32;

using ByteSet = std::bitset<256>;

// Saturating arithmetic below the limit.
struct Work
{
    std::uint64_t limit;
    std::uint64_t value = 1;

    // Divides before multiplying so the product cannot wrap: with limit 100 and value 30, factor 4
    // gives 100 (30 > 25) and factor 3 gives 90. A zero factor must skip the division.
    void Times(std::uint64_t factor)
    {
        if (factor != 0 && value > limit / factor)
            value = limit;
        else
            value = std::min(value * factor, limit);
    }
    bool Saturated() const { return value >= limit; }
};

// An upper-case letter is the complement of its lower-case class. A character that names no class
// stands for itself and returns before that negation, so "%." accepts only a dot.
bool ClassMatches(unsigned char byte, unsigned char letter)
{
    bool matches = false;
    switch (std::tolower(letter)) {
    case 'a': matches = std::isalpha(byte); break;
    case 'c': matches = std::iscntrl(byte); break;
    case 'd': matches = std::isdigit(byte); break;
    case 'l': matches = std::islower(byte); break;
    case 'p': matches = std::ispunct(byte); break;
    case 's': matches = std::isspace(byte); break;
    case 'u': matches = std::isupper(byte); break;
    case 'w': matches = std::isalnum(byte); break;
    case 'x': matches = std::isxdigit(byte); break;
    case 'z': matches = byte == 0; break;
    default: return byte == letter;
    }
    return std::isupper(letter) ? !matches : matches;
}

ByteSet EscapedClass(unsigned char letter)
{
    ByteSet set;
    for (int byte = 0; byte < 256; ++byte)
        set[static_cast<std::size_t>(byte)] = ClassMatches(static_cast<unsigned char>(byte), letter);
    return set;
}

// A set "[...]" starting at `at` (its '['); moves `at` past its ']'. An
// unfinished set is the matcher's own error; it is read here as far as it goes.
ByteSet BracketSet(std::string_view pattern, std::size_t& at)
{
    ByteSet set;
    ++at;
    const bool negated = at < pattern.size() && pattern[at] == '^';
    if (negated)
        ++at;
    // A ']' directly after '[' or '[^' is a member, not the end: "[]]" accepts ']'.
    bool first = true;
    while (at < pattern.size() && (first || pattern[at] != ']')) {
        first = false;
        const auto byte = static_cast<unsigned char>(pattern[at]);
        if (byte == kEscape && at + 1 < pattern.size()) {
            set |= EscapedClass(static_cast<unsigned char>(pattern[at + 1]));
            at += 2;
        } else if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            // The counter is wider than a byte because a range ending at 255 would otherwise wrap
            // and never finish. A reversed range adds nothing.
            for (unsigned byteInRange = byte; byteInRange <= static_cast<unsigned char>(pattern[at + 2]); ++byteInRange)
                set[byteInRange] = true;
            at += 3;
        } else {
            set[byte] = true;
            ++at;
        }
    }
    if (at < pattern.size())
        ++at; // the ']'
    return negated ? ~set : set;
}

// The single-byte class at `at`; moves `at` past it.
ByteSet SingleClass(std::string_view pattern, std::size_t& at)
{
    const auto byte = static_cast<unsigned char>(pattern[at]);
    if (byte == '.') {
        ++at;
        return ByteSet().set();
    }
    if (byte == '[')
        return BracketSet(pattern, at);
    if (byte == kEscape && at + 1 < pattern.size()) {
        at += 2;
        return EscapedClass(static_cast<unsigned char>(pattern[at - 1]));
    }
    // An ordinary byte, or a '%' that ends the pattern, stands for itself.
    ++at;
    ByteSet set;
    set[byte] = true;
    return set;
}

// The longest stretch of subject bytes that all lie in the set.
std::uint64_t LongestRun(std::string_view subject, const ByteSet& set)
{
    std::uint64_t longest = 0;
    std::uint64_t current = 0;
    for (char byte : subject) {
        current = set[static_cast<unsigned char>(byte)] ? current + 1 : 0;
        longest = std::max(longest, current);
    }
    return longest;
}

class RunLengths
{
public:
    explicit RunLengths(std::string_view subject) : m_subject(subject) {}

    std::uint64_t Of(const ByteSet& set)
    {
        // Sets are compared by content, so "%d" and "[0-9]" normally share one scan of the
        // subject.
        for (const auto& [known, run] : m_known)
            if (known == set)
                return run;
        if (m_known.size() >= kMeasuredClasses)
            return m_subject.size();
        m_known.emplace_back(set, LongestRun(m_subject, set));
        return m_known.back().second;
    }

private:
    std::string_view m_subject;
    std::vector<std::pair<ByteSet, std::uint64_t>> m_known;
};

} // namespace

std::uint64_t PatternWorkBound(std::string_view subject, std::string_view pattern, PatternSearch search, bool plain,
                               std::uint64_t limit)
{
    Work work{limit};
    // One more than the length, since a match may also start at the subject's end.
    const std::uint64_t positions = subject.size() + 1;
    const bool literal = search == PatternSearch::Find
                         && (plain || pattern.find_first_of(kSpecials) == std::string_view::npos);
    if (literal) {
        // A byte-by-byte search: each start compares up to the whole pattern.
        work.Times(positions);
        work.Times(pattern.size() + 1);
        return work.value;
    }
    std::size_t at = 0;
    // An anchored search tries one start, so it skips the positions factor.
    if (search != PatternSearch::Iterate && pattern.starts_with('^'))
        ++at;
    else
        work.Times(positions);

    RunLengths runs(subject);
    std::uint64_t items = 1;
    // Stops once saturated: further factors cannot change the answer, and measuring them would
    // cost more scans.
    while (at < pattern.size() && !work.Saturated()) {
        ++items;
        const char byte = pattern[at];
        if (byte == '(' || byte == ')') {
            ++at;
            continue;
        }
        if (byte == kEscape && at + 1 < pattern.size()) {
            const char next = pattern[at + 1];
            if (next == 'b') { // a balance scans ahead
                // "%bxy" takes four bytes; the clamp keeps a truncated one within the pattern.
                at = std::min(pattern.size(), at + 4);
                work.Times(positions);
                continue;
            }
            if (next == 'f') { // a frontier looks at two bytes
                at += 2;
                if (at < pattern.size())
                    (void)SingleClass(pattern, at);
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(next))) { // a back-reference compares a capture
                at += 2;
                work.Times(positions);
                continue;
            }
        }
        const ByteSet set = SingleClass(pattern, at);
        if (at >= pattern.size())
            break;
        switch (pattern[at]) {
        case '?':
            ++at;
            work.Times(2);
            break;
        case '*':
        case '+':
        case '-':
            ++at;
            // A run of n allows 0 to n repeats. "a*b" on "aab": 4 positions times 3 is 12, times 3
            // for the item count below gives 36.
            work.Times(runs.Of(set) + 1);
            break;
        default:
            // No suffix: the byte belongs to the next item, so the cursor stays.
            break;
        }
    }
    work.Times(items);
    return work.value;
}
