#include "platform/DetachedStart.h"

#include "MainLoop.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A shell line run detached that writes what it was told to `told`, whole.
bool runDetached(const QString& told, const QString& line, const QStringList& more = {}, qint64* pid = nullptr)
{
    QFile::remove(told);
    const QString part = told + QStringLiteral(".part");
    return platform::startDetachedProgram(
        QStringLiteral("sh"), QStringList {QStringLiteral("-c"), line + " > '" + part + "' && mv '" + part + "' '" + told + "'", QStringLiteral("sh")} + more,
        pid);
}

QByteArray readWhenThere(const QString& path)
{
    if (!testsupport::runMainLoopUntil([&] { return QFile::exists(path); }))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The program is nobody's child, in a process group of its own, and stays
// in this session; its arguments arrive as given, and signals blocked here
// are not blocked there.
TEST(DetachedStart, TheProgramRunsInAGroupOfItsOwnInThisSession)
{
    const QString folder = testsupport::homeFolder() + "/detached";
    QDir().mkpath(folder);
    const QString told = folder + "/stat";
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &terminate, &before), 0);
    qint64 pid = 0;
    const bool started = runDetached(
        told, QStringLiteral("{ cat /proc/$$/stat; for a; do printf '<%s>' \"$a\"; done; }"),
        {QStringLiteral("two words"), QString()}, &pid);
    // The mask as the program starts: the shell execs grep without forking,
    // since a shell blocks signals of its own around the children it forks.
    const QString mask = folder + "/mask";
    QFile::remove(mask);
    const bool maskStarted = platform::startDetachedProgram(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec grep SigBlk /proc/self/status > \"$0\""), mask});
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(maskStarted);
    const QList<QByteArray> lines = readWhenThere(told).split('\n');
    ASSERT_EQ(lines.size(), 2);
    // pid (comm) state ppid pgrp session ...
    const QList<QByteArray> stat = lines[0].mid(lines[0].lastIndexOf(')') + 2).split(' ');
    ASSERT_GE(stat.size(), 4);
    EXPECT_EQ(lines[0].left(lines[0].indexOf(' ')).toLongLong(), pid);
    EXPECT_NE(stat[1].toLongLong(), ::getpid()) << "nobody's child";
    EXPECT_NE(stat[2].toLongLong(), ::getpgrp()) << "a process group of its own";
    EXPECT_EQ(stat[3].toLongLong(), ::getsid(0)) << "this session";
    QByteArray blocked;
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        QFile file(mask);
        blocked = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return blocked.endsWith('\n');
    }));
    EXPECT_EQ(blocked.simplified(), QByteArray("SigBlk: 0000000000000000"));
    EXPECT_EQ(lines[1], QByteArray("<two words><>"));
}

TEST(DetachedStart, AProgramThatCannotRunIsNotStarted)
{
    const QString folder = testsupport::homeFolder() + "/detached-not";
    QDir().mkpath(folder);
    const QString plain = folder + "/plain";
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    ::chmod(QFile::encodeName(plain).constData(), 0644);
    for (const QString& program : {folder + "/missing", plain, QStringLiteral("no-such-program-anywhere"), QString()}) {
        SCOPED_TRACE(program.toStdString());
        qint64 pid = -5;
        EXPECT_FALSE(platform::startDetachedProgram(program, {}, &pid));
        EXPECT_EQ(pid, -5);
    }
}
