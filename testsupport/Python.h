#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

struct PythonRun {
    bool ok = false;    // the script ran to its end or exited with status 0
    QString output;     // what it printed; on failure its error output after that
};

// Runs `script` as `python3 -c script arguments...` would, with sys.argv[1:]
// set to `arguments`. Tests use python (plistlib above all) as an
// independent reader and writer of files. One interpreter serves the whole
// test process and runs each script with fresh globals, so a test that
// checks many cases pays for one interpreter start, not one per case.
// Safe to call from several threads; a script that runs longer than a
// minute fails and the interpreter is replaced.
PythonRun runPython(const QString& script, const QStringList& arguments = {});

} // namespace testsupport
