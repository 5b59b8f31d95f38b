#pragma once

#include <QString>
#include <QStringList>

// Programs that start when the user logs in, kept as XDG autostart entries:
// one file $XDG_CONFIG_HOME/autostart/<id>.desktop per program, which every
// freedesktop session starts at login. Each program has its own
// desktop-file id, and only the entry of exactly that id is ever read,
// written or removed, so another program's entry is never touched.
namespace platform {

struct LoginItem {
    // The desktop-file id: letters, digits, '.', '_' and '-', not starting
    // with '.'; the entry is "<id>.desktop".
    QString id;
    // The name the desktop's session settings show.
    QString name;
    // Absolute path of the executable, and its arguments.
    QString program;
    QStringList arguments;
};

class LoginItems {
public:
    // `folder` empty means the user's autostart folder.
    explicit LoginItems(QString folder = {});

    static bool isValidId(const QString& id);
    const QString& folder() const { return m_folder; }
    QString entryPath(const QString& id) const;

    // Whether the entry exists and the session starts it (an entry the user
    // switched off in the desktop's settings does not count).
    bool contains(const QString& id) const;
    // Writes the entry, replacing an older one of the same id. False (and
    // nothing written) for an invalid id, a relative program path, a program
    // of a build tree (SuiteTrees::isInstalledProgram: it goes with the
    // clone), a control character in the name or an argument, or a file
    // that cannot be written.
    bool add(const LoginItem& item);
    // Removes that id's entry; true when no entry of it is left.
    bool remove(const QString& id);
    // add when `enabled`, else remove.
    bool setEnabled(const LoginItem& item, bool enabled) { return enabled ? add(item) : remove(item.id); }

    // The entry's Exec value for a program and its arguments, quoted and
    // escaped as desktop entries require; empty when it cannot be written.
    static QString execValue(const QString& program, const QStringList& arguments);

private:
    QString m_folder;
};

} // namespace platform
