// libFuzzer entry for the profile reader: any bytes must read as profiles or
// fail cleanly (no crash, leak or assertion), and what was read must write
// out, read back and write out the same again.
#include "ProfileStore/CQVDProfileStoreBuilder.h"

#include "FuzzModel.h"
#include "Model/Interface/IQVD_Profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using fuzzmodel::model;

std::vector<IQVD_Profile*> readAll(const QByteArray& bytes)
{
    std::vector<IQVD_Profile*> read;
    CQVDProfileStoreBuilder builder;
    builder.Initialize();
    if (!bytes.isEmpty())
        builder.ReadProfiles(bytes.constData(), std::uint32_t(bytes.size()), read);
    return read;
}

void destroyAll(std::vector<IQVD_Profile*>& profiles)
{
    for (IQVD_Profile* profile : profiles)
        model().profiles.Destroy(profile);
    profiles.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    model();
    auto first = readAll(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (first.empty())
        return 0;
    const QByteArray written = CQVDProfileStoreBuilder::ProfilesDocument(first);
    auto second = readAll(written);
    if (second.size() != first.size()) {
        std::fprintf(stderr, "read %zu profiles, but only %zu back from:\n%s\n", first.size(),
                     second.size(), written.constData());
        std::abort();
    }
    const QByteArray again = CQVDProfileStoreBuilder::ProfilesDocument(second);
    if (again != written) {
        std::fprintf(stderr, "first write:\n%s\nsecond write:\n%s\n", written.constData(),
                     again.constData());
        std::abort();
    }
    destroyAll(first);
    destroyAll(second);
    return 0;
}
