#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QTextStream;

namespace platform {

// A program's command line: the options it takes (all without values) and,
// where it takes one, a positional argument. "--help" (or "-h") shows what
// the program is for ("Vistrel: shares the LCDs of ...") on its first line
// and the usage below it on standard output, and ends the program with 0;
// an option or
// argument the program does not take shows a message and the usage on
// standard error and ends it with 2. Qt's own options ("-platform xcb",
// "-display :1", ...) are left to the application object.
class CommandLine
{
public:
    struct Option {
        QString name;  // with its dashes: "--emulate"
        QString description;
    };

    // `purpose` completes the help's first line "<program>: <purpose>".
    CommandLine(QString program, QString purpose, std::vector<Option> options, QString positional = {},
                QString positionalDescription = {});

    // Reads the arguments after the program's name. None: the program goes
    // on; otherwise it ends at once with this status.
    std::optional<int> parse(const QStringList& arguments, QTextStream& out, QTextStream& err);
    // The same for main's own arguments, on standard output and error.
    std::optional<int> parse(int argc, char** argv);

    bool isSet(const QString& name) const { return m_set.contains(name); }
    // The positional argument; empty when none was given.
    QString positional() const { return m_positional; }
    QString usage() const;
    // What --help shows: the purpose's line, then the usage.
    QString help() const;

private:
    const Option* find(const QString& name) const;

    QString m_program;
    QString m_purpose;
    std::vector<Option> m_options;
    QString m_positionalName;
    QString m_positionalDescription;
    QStringList m_set;
    QString m_positional;
};

} // namespace platform
