// Saves property lists for the atomic-save tests, which need a writer they
// can make fail or kill at will:
//   plist_save_helper fail <path>   one save that runs out of file size
//   plist_save_helper loop <path>   saves without end, "saved N" after each
#include "platform/PropertyList.h"

#include <cstdio>
#include <cstring>

#include <signal.h>
#include <sys/resource.h>

using platform::PropertyList;
using platform::PropertyListError;

namespace {

QVariantMap generation(qint64 number)
{
    return {{"generation", number}, {"payload", QByteArray(256 * 1024, char(number & 0xff))}};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "fail") == 0) {
        // Writes past the limit fail with EFBIG instead of a signal.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        PropertyListError error;
        if (PropertyList::writeFile(path, generation(1), &error))
            return 1;
        std::printf("%s\n", error.toString().toUtf8().constData());
        return 0;
    }
    if (std::strcmp(argv[1], "loop") == 0) {
        for (qint64 number = 0;; ++number) {
            PropertyListError error;
            if (!PropertyList::writeFile(path, generation(number), &error)) {
                std::printf("%s\n", error.toString().toUtf8().constData());
                return 1;
            }
            std::printf("saved %lld\n", static_cast<long long>(number));
            std::fflush(stdout);
        }
    }
    return 2;
}
