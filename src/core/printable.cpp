#include "core/printable.h"

QString escapeUnprintable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    const auto escape = [&result](QChar c) {
        result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The pair is appended together and i moves past its low half, so a character outside the
        // basic plane stays intact.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result += c;
            result += text.at(++i);
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control ||
                   c.category() == QChar::Other_Format) {
            escape(c);
        } else {
            result += c;
        }
    }
    return result;
}
