/*
 * Turns an argument list into recorded option names and at most one positional argument, or into
 * an exit status that ends the program. The options given at construction drive both the parser
 * and the usage text, so the two agree. The argc/argv overload converts its input and hands it to
 * the other, which drops the results of an earlier call and walks the list once. Qt's own options
 * are stepped over without being recorded. After a refusal or a help request, the recorded results
 * cover only the arguments before the stop.
 */
#include "platform/CommandLine.h"

#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace platform {

namespace {

constexpr int kUsageError = 2;

// The options QGuiApplication and QApplication take for themselves; those
// of the first list are followed by a value.
constexpr const char* kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger",
};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The name of a Qt option in either spelling ("-platform", "--platform"),
// with "=value" cut off; empty for anything else.
QString qtOptionName(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('-')))
        return {};
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    // Without "=", indexOf gives -1 and left(-1) keeps the whole name, so "-platform" and
    // "--platform=xcb" both yield "platform".
    name = name.left(name.indexOf(QLatin1Char('=')));
    return name;
}

template <size_t N>
bool listed(const char* const (&names)[N], const QString& name)
{
    return std::any_of(std::begin(names), std::end(names), [&](const char* listedName) {
        return name == QLatin1String(listedName);
    });
}

} // namespace

CommandLine::CommandLine(QString program, QString purpose, std::vector<Option> options, QString positional,
                         QString positionalDescription)
    : m_program(std::move(program))
    , m_purpose(std::move(purpose))
    , m_options(std::move(options))
    , m_positionalName(std::move(positional))
    , m_positionalDescription(std::move(positionalDescription))
{
}

const CommandLine::Option* CommandLine::find(const QString& name) const
{
    // The match is exact, dashes included: with "--emulate" declared, "--emulate=1" is not found
    // and parse refuses it as unknown.
    const auto found =
        std::find_if(m_options.begin(), m_options.end(), [&](const Option& option) { return option.name == name; });
    return found == m_options.end() ? nullptr : &*found;
}

QString CommandLine::help() const
{
    return m_program + QStringLiteral(": ") + m_purpose + QLatin1Char('\n') + usage();
}

QString CommandLine::usage() const
{
    QString text = QStringLiteral("usage: ") + m_program;
    for (const Option& option : m_options)
        text += QStringLiteral(" [") + option.name + QLatin1Char(']');
    if (!m_positionalName.isEmpty())
        text += QStringLiteral(" [") + m_positionalName + QLatin1Char(']');
    text += QLatin1Char('\n');
    std::vector<std::pair<QString, QString>> rows;
    for (const Option& option : m_options)
        rows.emplace_back(option.name, option.description);
    if (!m_positionalName.isEmpty())
        rows.emplace_back(m_positionalName, m_positionalDescription);
    // Help is not among m_options, so its row is added here, after the others and before the width
    // is measured.
    rows.emplace_back(QStringLiteral("-h, --help"), QStringLiteral("show this usage and end"));
    // The longest name sets the column. With "--emulate" (9 characters) as the sole option, "-h,
    // --help" gives 10, names are padded to 12, and descriptions start after 14 characters,
    // counting the indent.
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    for (const auto& row : rows)
        text += QStringLiteral("  ") + row.first.leftJustified(width + 2) + row.second + QLatin1Char('\n');
    return text;
}

std::optional<int> CommandLine::parse(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    m_set.clear();
    m_positional.clear();
    const auto refuse = [&](const QString& message) {
        err << m_program << ": " << message << '\n' << usage();
        err.flush();
        return std::optional<int>(kUsageError);
    };
    bool onlyPositional = false;
    // One pass may consume two arguments: "-platform xcb" moves the index past the value as well,
    // while "-platform=xcb" takes a single step.
    for (qsizetype at = 0; at < arguments.size(); ++at) {
        const QString& argument = arguments[at];
        // A lone "-" counts as positional, and so does everything after "--", even text that looks
        // like an option.
        const bool isOption = !onlyPositional && argument.startsWith(QLatin1Char('-')) && argument.size() > 1;
        if (isOption && argument == QLatin1String("--")) {
            onlyPositional = true;
        } else if (isOption && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            // Help acts when it is reached: an unknown option before it has already ended the
            // parse with 2, and whatever follows it is not looked at.
            out << help();
            out.flush();
            return 0;
        } else if (isOption && find(argument)) {
            // The program's own options are tried before Qt's lists, so one spelled the same wins.
            // A repeated option is kept once.
            if (!m_set.contains(argument))
                m_set.append(argument);
        } else if (isOption && listed(kQtOptionsWithValue, qtOptionName(argument))) {
            // The value is the next argument unless given with "=".
            if (!argument.contains(QLatin1Char('=')) && ++at >= arguments.size())
                return refuse(QStringLiteral("option \"%1\" needs a value").arg(argument));
        } else if (isOption && listed(kQtFlags, qtOptionName(argument))) {
            continue;
        } else if (isOption) {
            return refuse(QStringLiteral("unknown option \"%1\"").arg(argument));
        } else if (m_positionalName.isEmpty() || !m_positional.isEmpty()) {
            return refuse(QStringLiteral("unexpected argument \"%1\"").arg(argument));
        } else {
            m_positional = argument;
        }
    }
    return std::nullopt;
}

std::optional<int> CommandLine::parse(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return parse(arguments, out, err);
}

} // namespace platform
