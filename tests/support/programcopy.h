#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// Copies the built program into `folder` (unless it is there already), which becomes its application
// folder, where its customization file goes. Returns the copy's path, empty when it could not be made.
QString copyProgram(const QString &folder);

// Starts a copy of the built program from `folder` with `arguments`, on the offscreen platform in the
// locale `lang`, with `changes` set on top of this process's environment. Its output and errors come
// merged. False when it did not start.
bool startProgramCopy(QProcess &program, const QString &folder, const QString &lang,
                      const QProcessEnvironment &changes = QProcessEnvironment(),
                      const QStringList &arguments = {});
