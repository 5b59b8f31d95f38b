#include "platform/FileTrust.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(FileTrust, OwnerAndModeRules)
{
    struct Row {
        unsigned owner;
        unsigned mode;
        bool trusted;
    };
    const unsigned me = ::geteuid();
    const unsigned stranger = me == 0 ? 65534 : 0;
    const bool strangerIsRoot = stranger == 0;
    for (const Row& row : {Row {me, 0755, true}, Row {0, 0755, true}, Row {me, 0775, false}, Row {me, 0757, false},
                           Row {0, 0777, false}, Row {stranger, 0755, strangerIsRoot}}) {
        SCOPED_TRACE(testing::Message() << row.owner << " " << std::oct << row.mode);
        EXPECT_EQ(platform::isTrustedOwnerAndMode(row.owner, S_IFREG | row.mode), row.trusted);
    }
}

TEST(FileTrust, ExecutableMustBeAbsoluteWholeAndInATrustedFolder)
{
    const QString folder = testsupport::homeFolder() + "/trust";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/open");
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(folder + "/open").constData(), 0777);
    auto make = [&](const QString& name, mode_t mode) {
        const QString path = folder + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString good = make("good", 0755);
    const QString writable = make("writable", 0775);
    QFile::link(writable, folder + "/link-to-writable");
    QFile::link(good, folder + "/open/link-to-good");
    QFile::link(good, folder + "/link-to-good");

    struct Row {
        QString path;
        bool trusted;
    };
    for (const Row& row : {Row {good, true}, Row {folder + "/link-to-good", true}, Row {"good", false},
                           Row {make("plain", 0644), false}, Row {writable, false},
                           Row {folder + "/link-to-writable", false}, Row {make("open/inside", 0755), false},
                           Row {folder + "/open/link-to-good", false}, Row {folder + "/missing", false},
                           Row {folder, false}}) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(platform::isTrustedExecutable(row.path), row.trusted);
    }
    EXPECT_TRUE(platform::isTrustedFolder(folder));
    EXPECT_FALSE(platform::isTrustedFolder(folder + "/open"));
    EXPECT_FALSE(platform::isTrustedFolder(good));
}
