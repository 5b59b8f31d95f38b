#pragma once

#include <QString>

// The suite's trees: a build tree or an install, each with the same layout
// (bin/Vistrel beside lib/<suite>/). Programs that keep the paths of other
// programs (Vistrel's applet records, the login entries) use this to follow
// the tree they run from: a path into another tree, or one that is gone,
// is found again by name in the running program's own tree.
namespace platform::SuiteTrees {

// The root of the tree `path` lies in: the nearest folder above it that
// holds bin/Vistrel and lib/<suite>/. Empty when it lies in none.
QString treeOf(const QString& path);

// Whether the tree at `root` is a build tree (CMake's cache beside bin/):
// its programs go when the clone does, so nothing that outlives a session
// (a login entry) names them.
bool isBuildTree(const QString& root);

// Whether `program` is not one of a build tree's programs (its bin/ and
// lib/ folders, what scripts/run.sh starts): only such programs are named
// by login entries.
bool isInstalledProgram(const QString& program);

// A stored program path as the tree in use knows it: `stored` itself when it
// exists and lies in no other tree than `ownTree` (the running program's),
// else the program of the same name in `appletFolder` (the same place below
// it when the stored path lies below an applets folder, else directly in it
// or in its "Color Only" folder). Empty when there is none; `why`, when
// given, then says so in a sentence.
QString resolveStoredProgram(const QString& stored, const QString& appletFolder, const QString& ownTree,
                             QString* why = nullptr);

// resolveStoredProgram for the running program: its applets folder
// (Places::appletFolder()) and its tree (the one its executable lies in).
QString resolveStoredApplet(const QString& stored, QString* why = nullptr);

} // namespace platform::SuiteTrees
