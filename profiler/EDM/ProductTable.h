#pragma once

#include "Model/Interface/GameKeyTypes.h"

#include <cstdint>
#include <optional>

// What the profiler knows of each supported product, by USB product id.
struct ProductFacts
{
    std::uint16_t productID;
    const char* modelName;        // empty for products without one
    std::uint32_t friendlyNameID; // localized string id; 0 none
    ASSIGNMENT_FAMILY family;
    std::uint32_t pKeyCount;        // GetPKeyCount
    std::uint32_t devicePKeyCount;  // GetDevicePKeyCount
    bool profilesToGo;
};

// The facts of a product id, or nothing for a product not in the table.
std::optional<ProductFacts> FindProduct(std::uint16_t productID);

// The maker's vendor id.
std::uint16_t MakerVendorID();
