// The suite's programs as a user starts them from a terminal: "--help"
// shows the usage and ends with 0, an option the program does not take
// shows the usage on standard error and ends with 2, both before the
// program needs a display, a bus or its settings.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

Outcome RunProgram(const QString& path, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(path, arguments);
    Outcome run;
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace

TEST(EveryProgram, AnswersHelpAndRefusesAnOptionItDoesNotTake)
{
    for (const QString& entry : QString::fromUtf8(SUITE_PROGRAMS).split(QLatin1Char('|'))) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        const QString path = entry.section(QLatin1Char('='), 1);
        SCOPED_TRACE(name.toStdString());
        const QString usage = QStringLiteral("usage: ") + name;

        const Outcome help = RunProgram(path, {QStringLiteral("--help")});
        EXPECT_EQ(help.status, 0);
        // The first line says what the program is for, in a few words.
        const QString purpose = help.out.section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(purpose.startsWith(name + QStringLiteral(": "))) << help.out.toStdString();
        EXPECT_GE(purpose.mid(name.size() + 2).split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 3)
            << purpose.toStdString();
        EXPECT_TRUE(help.out.section(QLatin1Char('\n'), 1).startsWith(usage)) << help.out.toStdString();
        EXPECT_TRUE(help.out.contains(QStringLiteral("--help"))) << help.out.toStdString();
        EXPECT_EQ(help.err, QString());

        const Outcome wrong = RunProgram(path, {QStringLiteral("--no-such-option")});
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.out, QString());
        EXPECT_TRUE(wrong.err.startsWith(name + QStringLiteral(": unknown option \"--no-such-option\"\n") + usage))
            << wrong.err.toStdString();
    }
}
