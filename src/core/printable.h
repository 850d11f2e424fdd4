#pragma once

#include <QString>

// `text` with control characters, unpaired surrogates and invisible format characters written as
// \uXXXX, for log lines and messages: names from an archive or a folder may be anyone's, and such
// characters could forge or hide a line.
QString escapeUnprintable(const QString &text);
