#pragma once

#include <cstdint>
#include <string_view>

// Lua's pattern matcher backtracks inside one library call, where the
// script's abort hook cannot reach it: a pattern such as ".-.-.-.-b" on a
// long subject runs for hours. Before a script's find, match, gmatch or gsub
// runs, this bounds the work it may take: the start positions tried, times
// the pattern's items, times for each repeated item the longest run of
// subject bytes it can match (plus one), and for a balance or a
// back-reference the subject's length. The bound is far above what the
// matcher does on ordinary text, and saturates at the limit.
enum class PatternSearch
{
    Find,      // find and match: '^' anchors
    Iterate,   // gmatch: '^' is an ordinary byte
    Substitute // gsub: '^' anchors
};

constexpr std::uint64_t kPatternWorkLimit = 100'000'000;

// The bound on the matcher's steps for the pattern on the subject, at most
// `limit`. `plain` is find's fourth argument.
std::uint64_t PatternWorkBound(std::string_view subject, std::string_view pattern, PatternSearch search,
                               bool plain = false, std::uint64_t limit = kPatternWorkLimit);
