#pragma once

#include <QImage>
#include <QString>

// Tubeglance's texts by their keys in its string table, and its pictures by
// name from its data folder.
QString TubeglanceText(const char* key);
QImage TubeglancePicture(const QString& name);
