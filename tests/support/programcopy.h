#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// Starts a copy of the built program from `folder`, which becomes its application folder (where its
// customization file goes), on the offscreen platform in the locale `lang`, with `changes` set on top of
// this process's environment. Its output and errors come merged. False when it did not start.
bool startProgramCopy(QProcess &program, const QString &folder, const QString &lang,
                      const QProcessEnvironment &changes = QProcessEnvironment());
