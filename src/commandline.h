#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks of this start. --help and --version, or an option the program does not
// know, end it at once with a text; Qt's own options (-platform, -style, ...) are left to the
// application object; anything else is a positional argument, left to the program.
struct CommandLine
{
    // Set when the program prints `text` (to standard error for a failure) and ends with this code.
    std::optional<int> exitCode;
    QString text;
    QStringList positionalArguments;
};

// Parses `arguments` (the program's name first). Needs an application object for the usage text.
CommandLine parseCommandLine(const QStringList &arguments);

// Prints the text of a command line that ends the program: on Windows, where a GUI program has no
// console of its own, into the console it was started from.
void printCommandLineText(const CommandLine &commandLine);
