#pragma once

#include <QString>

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
void* loadTrustedLibrary(const QString& path, QString* problem = nullptr);

} // namespace platform
