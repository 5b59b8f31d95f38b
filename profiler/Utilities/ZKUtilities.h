#pragma once

#include <QString>
#include <QVariantMap>

// The profiler's shared utilities: one process-wide object, made on first
// use, holding the help-link table (help-topic key to help file) read from
// the program's "HelpLinks.plist".
class ZKUtilities
{
public:
    static ZKUtilities& sharedUtilities();

    const QVariantMap& helpFilesDict() const { return m_HelpFiles; }

    // Reads a help-link table; a missing or damaged file gives an empty one
    // (reported as a warning).
    static QVariantMap loadHelpLinks(const QString& path);

    ZKUtilities(const ZKUtilities&) = delete;
    ZKUtilities& operator=(const ZKUtilities&) = delete;

private:
    ZKUtilities();

    QVariantMap m_HelpFiles;
};
