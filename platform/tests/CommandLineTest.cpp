/*
 * Runs a small made-up tool's command line through the parser and checks the returned status, the
 * texts on both streams and the state left behind. A table covers the arguments, each row with a
 * new parser, and a second test pins the layout of the usage text.
 */
#include "platform/CommandLine.h"

#include <QTextStream>

#include <gtest/gtest.h>

#include <optional>

using platform::CommandLine;

namespace {

// The last two strings name and describe the one positional argument; a tool that takes none
// leaves them out.
CommandLine SampleTool()
{
    return CommandLine(QStringLiteral("Sample"), QStringLiteral("renders sample pages"),
                       {{QStringLiteral("--emulate"), QStringLiteral("add emulated LCDs")},
                        {QStringLiteral("--login-item"), QStringLiteral("start without a window")}},
                       QStringLiteral("folder"), QStringLiteral("where the pictures go"));
}

} // namespace

TEST(CommandLine, AnswersHelpAndRefusesWhatItDoesNotTake)
{
    const struct {
        const char* name;
        QStringList arguments;
        // Empty means the program goes on, 0 that help was shown, 2 that the arguments were
        // refused.
        std::optional<int> status;
        // The options that must read as set; a repeated option counts once.
        QStringList set;
        QString positional;
        bool usageOnOut;
        QString errorLine;  // the first line on standard error
    } rows[] = {
        {"nothing", {}, std::nullopt, {}, {}, false, {}},
        {"an option", {"--emulate"}, std::nullopt, {"--emulate"}, {}, false, {}},
        {"options twice and a folder", {"--login-item", "out", "--emulate", "--emulate"}, std::nullopt,
         {"--login-item", "--emulate"}, "out", false, {}},
        {"--help", {"--help"}, 0, {}, {}, true, {}},
        {"-h after an option", {"--emulate", "-h"}, 0, {}, {}, true, {}},
        {"help after a wrong option is not reached", {"--bogus", "--help"}, 2, {}, {}, false,
         "Sample: unknown option \"--bogus\""},
        {"an unknown option", {"--emulat"}, 2, {}, {}, false, "Sample: unknown option \"--emulat\""},
        {"a single-dash unknown option", {"-x"}, 2, {}, {}, false, "Sample: unknown option \"-x\""},
        {"a second folder", {"a", "b"}, 2, {}, {}, false, "Sample: unexpected argument \"b\""},
        {"Qt's options with their values", {"-platform", "offscreen", "--display=:3", "-reverse", "x"},
         std::nullopt, {}, "x", false, {}},
        {"a Qt option without its value", {"--emulate", "-platform"}, 2, {}, {}, false,
         "Sample: option \"-platform\" needs a value"},
        {"after --, a dash begins a folder", {"--", "-folder"}, std::nullopt, {}, "-folder", false, {}},
        {"a lone dash is a folder", {"-"}, std::nullopt, {}, "-", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, because parse leaves options and the positional in the object.
        CommandLine line = SampleTool();
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        EXPECT_EQ(line.parse(row.arguments, outStream, errStream), row.status);
        // Help goes to standard output under a headline; a refusal leaves this stream empty and
        // prints its error line and the usage on the other.
        EXPECT_EQ(out, row.usageOnOut ? QStringLiteral("Sample: renders sample pages\n") + line.usage() : QString());
        if (row.errorLine.isEmpty()) {
            EXPECT_EQ(err, QString());
        } else {
            EXPECT_EQ(err, row.errorLine + QLatin1Char('\n') + line.usage());
        }
        // Once the program is to end, the options no longer matter: "-h after an option" has seen
        // --emulate, yet its row lists nothing.
        if (row.status)
            continue;
        // Goes through both options, not just the row's own, so that one set by mistake is
        // noticed.
        for (const char* option : {"--emulate", "--login-item"})
            EXPECT_EQ(line.isSet(QString::fromLatin1(option)), row.set.contains(QString::fromLatin1(option)))
                << option;
        EXPECT_EQ(line.positional(), row.positional);
    }
}

TEST(CommandLine, UsageListsEveryOptionAndHelp)
{
    // Descriptions line up two spaces after the longest name, here the 12 characters of
    // --login-item.
    EXPECT_EQ(SampleTool().usage(), QStringLiteral("usage: Sample [--emulate] [--login-item] [folder]\n"
                                                   "  --emulate     add emulated LCDs\n"
                                                   "  --login-item  start without a window\n"
                                                   "  folder        where the pictures go\n"
                                                   "  -h, --help    show this usage and end\n"));
    // With neither options nor a positional, the help entry is the longest and the column moves
    // left.
    EXPECT_EQ(CommandLine(QStringLiteral("Facsimor"), QStringLiteral("emulates LCDs"), {}).usage(),
              QStringLiteral("usage: Facsimor\n"
                             "  -h, --help  show this usage and end\n"));
}
