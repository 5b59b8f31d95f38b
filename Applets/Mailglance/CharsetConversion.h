#pragma once

#include <QByteArray>
#include <QString>

#include <span>

// One charset name a mail may carry, the Windows code page it stands for and
// the name glibc's iconv knows it by (null: no converter; such text falls
// back as an unknown charset's does).
struct CCharSetCodePage {
    const char* charSetName;
    int codePageValue;
    const char* converterName;
};

// The charset names mails use, looked up without regard to case.
std::span<const CCharSetCodePage> mailCharSets();

// A label mail programs send that iconv does not know by that name, and the
// iconv name of the charset it stands for.
struct CCharSetAlias {
    const char* label;
    const char* converterName;
};

// The labels looked up (without regard to case) after the table above and
// before the name is handed to iconv as it stands.
std::span<const CCharSetAlias> mailCharSetAliases();

// Bytes in the named charset to text. A name in the table, an alias, or one
// iconv knows, converts strictly: bytes invalid there give false. Any other name
// reads the bytes as UTF-8 when they are valid UTF-8, else as Windows-1252,
// and never fails. "iso-8859-1" is read as Windows-1252, as mail programs do.
bool convertCharset(const QByteArray& bytes, const QString& charSetName, QString* text);

// Windows-1252, every byte defined (the five holes map to the C1 controls).
QString decodeWindows1252(const QByteArray& bytes);
