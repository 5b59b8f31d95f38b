// Starts the configuration store from wherever this program was copied to,
// so that a test can put a file in the former place beside it, and prints
// what the start did:
//   init=<Init's result> firstRun=<0|1> posted=<"ShowSystemMenu" count> clients=<applets>
#include "DBConfigManager/QVDBConfigManager.h"
#include "platform/LocalNotificationCenter.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::atomic<int> posted {0};
    const auto observation = platform::LocalNotificationCenter::defaultCenter().observe(
        QStringLiteral("ShowSystemMenu"), [&](const QString&, const QVariantMap&) { ++posted; });
    QVDBConfigManager* store = QVDBConfigManager::StartDataBase(nullptr);
    const int result = store->Init(nullptr, nullptr);
    std::vector<QVClientInformation> clients;
    store->GetCopyOfCurrentListOfClients(clients);
    std::printf("init=%d firstRun=%d posted=%d clients=%zu\n", result, store->IsFirstRun() ? 1 : 0, posted.load(),
                clients.size());
    QVDBConfigManager::DestroyDataBaseManager();
    return 0;
}
