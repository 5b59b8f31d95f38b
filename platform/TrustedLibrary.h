#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Loads the shared object at the absolute `path` only when it and its
// folder belong to the user or to root and nobody else may write to them
// (see FileTrust.h). The file is opened once, checked through that
// descriptor and loaded through /proc/self/fd/N, so the file checked is the
// file loaded. A loaded object stays loaded, and its descriptor open, until
// the process ends: the loader knows it by that name, which must never pass
// to another file. Asking again for a file loaded before gives the same
// handle. Null when refused or when the loader fails; `problem`, when
// given, then says why in a sentence that names the file.
//
// The libraries the object finds through a run path relative to itself
// ($ORIGIN) are loaded first, the same way: loaded through /proc/self/fd/N,
// the object has no folder of its own for $ORIGIN to name, and the loader
// then takes the ones already loaded (by their soname).
void* loadTrustedLibrary(const QString& path, QString* problem = nullptr);

// What the shared object open at `descriptor` needs from its own folders: the
// libraries it names (DT_NEEDED) and its run path entries that start with
// $ORIGIN, with $ORIGIN spelled as the folder of `path`. Both empty for a file
// that is no ELF shared object of this machine's kind.
struct OriginDependencies {
    QStringList needed;
    QStringList folders;
};
OriginDependencies readOriginDependencies(int descriptor, const QString& path);

// Loads with loadTrustedLibrary each library of readOriginDependencies that
// lies in one of those folders and is not loaded yet, so that the object at
// `descriptor` (the file `path`) then loads through /proc/self/fd/N. False,
// with `problem` saying why, when one of them is refused or fails to load.
bool loadOriginDependencies(int descriptor, const QString& path, QString* problem = nullptr);

} // namespace platform
