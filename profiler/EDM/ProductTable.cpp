/*
 * Holds the fixed facts about each known product and finds them by product id; an unknown id gives
 * an empty optional, which callers must check.
 */
#include "EDM/ProductTable.h"

#include "EDM/ProductIds.h"

#include <array>

namespace {

// A new product needs its row here and the array size raised. Two ids may share the same facts, as
// the Finch rows do.
constexpr std::array<ProductFacts, 12> kProducts{{
    {kProductIDLark, "Lark", 4528, QVDAF_LHC, 25, 0, true},
    {kProductIDWren, "Wren", 4529, QVDAF_KEYBOARD, 18, 18, false},
    {kProductIDHeron, "Heron", 4527, QVDAF_KEYBOARD, 18, 18, false},
    {kProductIDWrenSecond, "Wren", 4530, QVDAF_KEYBOARD, 6, 6, false},
    {kProductIDVireo, "Vireo", 4660, QVDAF_KEYBOARD, 12, 12, true},
    {kProductIDTern, "Tern", 4681, QVDAF_KEYBOARD, 12, 0, false},
    {kProductIDFinch, "Finch", 4682, QVDAF_KEYBOARD, 18, 0, true},
    {kProductIDFinchSecond, "Finch", 4682, QVDAF_KEYBOARD, 18, 0, true},
    {kProductIDKeyboardA, "", 0, QVDAF_KEYBOARD, 0, 0, false},
    {kProductIDKeyboardB, "", 0, QVDAF_KEYBOARD, 18, 0, false},
    {kProductIDKeyboardC, "", 0, QVDAF_KEYBOARD, 0, 0, false},
    {kProductIDKeyboardD, "", 0, QVDAF_KEYBOARD, 0, 0, false},
}};

// Compares each pair once at compile time, 66 pairs for 12 rows. FindProduct stops at the first
// match, so a repeated id would hide the later row.
constexpr bool productIdsAreDistinct()
{
    for (std::size_t i = 0; i < kProducts.size(); ++i)
        for (std::size_t j = i + 1; j < kProducts.size(); ++j)
            if (kProducts[i].productID == kProducts[j].productID)
                return false;
    return true;
}
static_assert(productIdsAreDistinct(), "each product id names one product");

} // namespace

std::optional<ProductFacts> FindProduct(std::uint16_t productID)
{
    for (const ProductFacts& facts : kProducts) {
        if (facts.productID == productID)
            return facts;
    }
    return std::nullopt;
}

std::uint16_t MakerVendorID()
{
    return kVendorID;
}
