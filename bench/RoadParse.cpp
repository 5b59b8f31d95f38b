// The floor of the profiler's start on the user's road: a process of its own
// that reads every file of a folder and reads every XML token of each with
// QXmlStreamReader, doing nothing with them. Prints the number of tokens;
// status 1 when a file does not parse.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: road_parse <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    unsigned long long tokens = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        QXmlStreamReader reader(&file);
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        if (reader.hasError())
            return 1;
    }
    std::printf("%llu\n", tokens);
    return 0;
}
