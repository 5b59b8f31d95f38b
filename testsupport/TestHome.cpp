/*
 * Keeps one temporary folder per process and points HOME and the XDG variables into it.
 */
#include "TestHome.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

namespace {
std::unique_ptr<QTemporaryDir>& temporaryHome()
{
    static std::unique_ptr<QTemporaryDir> home;
    return home;
}

void pointAt(const char* variable, const QString& folder)
{
    QDir().mkpath(folder);
    qputenv(variable, QFile::encodeName(folder));
}
} // namespace

// Empty before setUpTemporaryHome and after tearDownTemporaryHome.
QString homeFolder()
{
    return temporaryHome() ? temporaryHome()->path() : QString();
}

void setUpTemporaryHome()
{
    temporaryHome() = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/suite-test-XXXXXX");
    const QString home = temporaryHome()->path();
    pointAt("HOME", home);
    pointAt("XDG_CONFIG_HOME", home + "/config");
    pointAt("XDG_DATA_HOME", home + "/data");
    pointAt("XDG_CACHE_HOME", home + "/cache");
    pointAt("XDG_RUNTIME_DIR", home + "/runtime");
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Deleting the QTemporaryDir removes the folder with its contents; the environment variables keep
// naming the removed paths.
void tearDownTemporaryHome()
{
    temporaryHome().reset();
}

QString sourceFolder()
{
    return QStringLiteral(SUITE_SOURCE_DIR);
}

} // namespace testsupport
