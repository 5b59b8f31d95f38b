// Stands in for the programs the agent starts, copied under their names:
// it runs until killed (two minutes at most), and as "Vistrel" it claims
// Vistrel's bus name, as Vistrel does.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == QLatin1String("Vistrel"))
        QDBusConnection::sessionBus().registerService(QStringLiteral("com.quorvant.Vistrel"));
    QTimer::singleShot(120'000, &application, &QCoreApplication::quit);
    return QCoreApplication::exec();
}
