/*
 * Sorts USB ids into LCD and P-key devices by looking them up in two fixed product lists. The
 * model table is filled from the same lists, so a product added to one of them is both recognised
 * and watched for.
 */
#include "AgentDevices.h"

#include "EDM/ProductIds.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array kLCDProducts {kProductIDWren,  kProductIDWrenSecond,  kProductIDVireo,        kProductIDLark,
                                   kProductIDFinch, kProductIDFinchSecond, kProductIDFurtherLCDA, kProductIDFurtherLCDB};
constexpr std::array kPKeyProducts {kProductIDHeron, kProductIDTern};

template <class Products>
bool listed(const Products& products, uint16_t vendor, uint16_t product)
{
    return vendor == kVendorID && std::find(products.begin(), products.end(), product) != products.end();
}

} // namespace

bool isLCDEnabledDevice(uint16_t vendor, uint16_t product)
{
    return listed(kLCDProducts, vendor, product);
}

bool isPKeyDeviceAttached(uint16_t vendor, uint16_t product)
{
    return listed(kPKeyProducts, vendor, product);
}

bool isColorLCDDevice(uint16_t vendor, uint16_t product)
{
    return vendor == kVendorID && product == kProductIDVireo;
}

ModelTable AgentModelTable()
{
    ModelTable models;
    // The numbering runs on through both loops: the eight LCD products get 0 to 7, the two P-key
    // products 8 and 9.
    EDevice model = 0;
    for (uint16_t product : kLCDProducts)
        models[model++] = {kVendorID, product};
    for (uint16_t product : kPKeyProducts)
        models[model++] = {kVendorID, product};
    return models;
}
