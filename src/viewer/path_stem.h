// The stem of a file path: the path without its file name's last extension. Only a dot within
// the file name (after the last '/') begins an extension, so a dot in a directory's name
// ("/data/v1.2/scan") is kept; a name of no dot keeps the whole path.
#pragma once

#include <QString>

namespace viewer {

inline QString pathStem(const QString &path) {
  const qsizetype dot = path.lastIndexOf('.');
  return dot > path.lastIndexOf('/') ? path.left(dot) : path;
}

}  // namespace viewer
