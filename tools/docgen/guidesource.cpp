/*
 * Parses a guide's line-based markup into a GuideSource and splits block text into inline style
 * runs. parseGuideSource reads the lines in order: blank and "//" lines close the open block,
 * lines indented with a space extend it, colon lines go to parseDirective, and the rest become
 * blocks by their leading marker. Directives fill the title fields and the label and mark maps, or
 * append Figure blocks. The first error stops parsing with a line-numbered message. The renderer
 * applies parseInline to each block's text.
 */
#include "guidesource.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Always returns false, so callers can return its result directly.
bool fail(QString *error, int line, const QString &reason)
{
    *error = QStringLiteral("line %1: %2").arg(line).arg(reason);
    return false;
}

// ":label key = text" and ":mark target number"
bool parseDirective(const QString &name, const QString &value, int line, GuideSource *guide, QString *error)
{
    if (name == QLatin1String("font")) {
        guide->fontFamily = value;
    } else if (name == QLatin1String("title")) {
        guide->title = value;
    } else if (name == QLatin1String("brand")) {
        guide->brand = value;
    } else if (name == QLatin1String("model")) {
        guide->model = value;
    } else if (name == QLatin1String("subtitle")) {
        guide->subtitle = value;
    } else if (name == QLatin1String("label")) {
        const int eq = value.indexOf(QLatin1Char('='));
        // Rejects both a missing '=' (-1) and an empty key (0); a later label with the same key
        // replaces the earlier one.
        if (eq <= 0)
            return fail(error, line, QStringLiteral("expected \":label key = text\""));
        // Captions such as "Download  UI Program" carry two blanks: keep the text as written.
        QString text = value.mid(eq + 1);
        // Only one blank after '=' is dropped: "k = Open  File" gives "Open  File". The caller has
        // already trimmed the ends.
        if (text.startsWith(QLatin1Char(' ')))
            text.remove(0, 1);
        guide->labels.insert(value.left(eq).trimmed(), text);
    } else if (name == QLatin1String("mark")) {
        const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        // Needs exactly two words with a positive number: "a 3" passes; "a 0", "a x" and "a 3 b"
        // fail. A repeated target replaces the earlier number.
        const int number = parts.size() == 2 ? parts.at(1).toInt(&ok) : 0;
        if (!ok || number <= 0)
            return fail(error, line, QStringLiteral("expected \":mark target number\""));
        guide->marks.insert(parts.at(0), number);
    } else if (name == QLatin1String("figure")) {
        GuideBlock block;
        block.kind = GuideBlock::Figure;
        block.text = value;
        block.line = line;
        guide->blocks.append(block);
    } else {
        return fail(error, line, QStringLiteral("unknown directive \":%1\"").arg(name));
    }
    return true;
}

} // namespace

bool parseGuideSource(const QString &text, GuideSource *guide, QString *error)
{
    // One or two digits, a dot and whitespace: "3. Tap" is step 3, while "123. x" becomes a
    // paragraph.
    static const QRegularExpression stepPattern(QStringLiteral("^(\\d{1,2})\\.\\s+(.*)$"));
    // Only lowercase names count, so ":Title" becomes a paragraph; the argument is optional and
    // comes back empty when absent.
    static const QRegularExpression directivePattern(QStringLiteral("^:([a-z]+)(?:\\s+(.*))?$"));

    *guide = GuideSource();
    // A block may go on over indented lines; anything else closes it.
    bool open = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);

        // A comment must start in the first column; an indented "//" line is taken as a
        // continuation.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1String("//"))) {
            open = false;
            continue;
        }
        // Only a leading space marks a continuation, and open is true only just after a block was
        // appended, so blocks.last() exists here.
        if (line.startsWith(QLatin1Char(' '))) {
            if (!open)
                return fail(error, lineNo, QStringLiteral("indented line continues nothing"));
            guide->blocks.last().text += QLatin1Char(' ') + line.trimmed();
            continue;
        }

        open = false;
        const QRegularExpressionMatch directive = directivePattern.match(line);
        if (directive.hasMatch()) {
            if (!parseDirective(directive.captured(1), directive.captured(2).trimmed(), lineNo, guide, error))
                return false;
            // Directives, :figure included, leave open false, so an indented line after them is an
            // error.
            continue;
        }

        GuideBlock block;
        block.line = lineNo;
        const QRegularExpressionMatch step = stepPattern.match(line);
        if (line.startsWith(QLatin1String("## "))) {
            block.kind = GuideBlock::Subheading;
            block.text = line.mid(3).trimmed();
        } else if (line.startsWith(QLatin1String("# "))) {
            block.kind = GuideBlock::Heading;
            block.text = line.mid(2).trimmed();
        } else if (line.startsWith(QLatin1String("- "))) {
            block.kind = GuideBlock::Bullet;
            block.text = line.mid(2).trimmed();
        } else if (line.startsWith(QLatin1String("! "))) {
            block.kind = GuideBlock::Note;
            block.text = line.mid(2).trimmed();
        } else if (step.hasMatch()) {
            block.kind = GuideBlock::Step;
            block.number = step.captured(1).toInt();
            block.text = step.captured(2).trimmed();
        } else {
            block.kind = GuideBlock::Paragraph;
            block.text = line.trimmed();
        }
        guide->blocks.append(block);
        open = true;
    }

    if (guide->title.isEmpty())
        return fail(error, 1, QStringLiteral("the guide has no \":title\""));
    if (guide->fontFamily.isEmpty())
        return fail(error, 1, QStringLiteral("the guide has no \":font\""));
    return true;
}

QList<InlineRun> parseInline(const QString &text)
{
    // Non-greedy, with captions tried first: "a [[Save]] and **now**" gives Plain "a ", Caption
    // "Save", Plain " and ", Strong "now". Unclosed markers stay plain text.
    static const QRegularExpression markup(QStringLiteral("\\[\\[(.+?)\\]\\]|\\*\\*(.+?)\\*\\*"));
    QList<InlineRun> runs;
    qsizetype from = 0;
    for (auto it = markup.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > from)
            runs.append({InlineRun::Plain, text.mid(from, m.capturedStart() - from)});
        if (m.capturedLength(1) > 0)
            runs.append({InlineRun::Caption, m.captured(1)});
        else
            runs.append({InlineRun::Strong, m.captured(2)});
        from = m.capturedEnd();
    }
    // Empty input yields an empty list.
    if (from < text.size())
        runs.append({InlineRun::Plain, text.mid(from)});
    return runs;
}
