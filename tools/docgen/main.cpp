// docgen: renders a user guide written in doc/ into a PDF (A4, as many pages as it needs) or into one PNG
// picture, chosen by the output file's extension. Runs at build time under the offscreen platform.
#include "figures.h"
#include "guiderenderer.h"
#include "guidesource.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSet>
#include <QTextStream>

namespace {

// Every figure must get all its texts, and every callout must point at something a figure in the guide shows.
bool checkGuide(const GuideSource &guide, QString *error)
{
    if (!QFontDatabase::families().contains(guide.fontFamily)) {
        *error = QStringLiteral("the font \"%1\" is not installed").arg(guide.fontFamily);
        return false;
    }
    QSet<QString> targets;
    for (const GuideBlock &block : guide.blocks) {
        if (block.kind != GuideBlock::Figure)
            continue;
        if (!Figures::isKnown(block.text)) {
            *error = QStringLiteral("line %1: unknown figure \"%2\"").arg(block.line).arg(block.text);
            return false;
        }
        for (const QString &key : Figures::labelKeys(block.text)) {
            if (!guide.labels.contains(key)) {
                *error = QStringLiteral("line %1: figure \"%2\" needs \":label %3 = ...\"")
                             .arg(block.line)
                             .arg(block.text, key);
                return false;
            }
        }
        const QStringList figureTargets = Figures::markTargets(block.text);
        targets.unite(QSet<QString>(figureTargets.begin(), figureTargets.end()));
    }
    for (auto it = guide.marks.cbegin(); it != guide.marks.cend(); ++it) {
        if (!targets.contains(it.key())) {
            *error = QStringLiteral("\":mark %1\" points at nothing the guide's figures show").arg(it.key());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // A build step: no display is needed, whatever the environment has.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 3 ||
        !(args.at(2).endsWith(QLatin1String(".pdf")) || args.at(2).endsWith(QLatin1String(".png")))) {
        err << "usage: docgen SOURCE OUTPUT.pdf|OUTPUT.png\n";
        return 2;
    }
    const QString sourcePath = args.at(1);
    const QString outputPath = args.at(2);

    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "docgen: " << sourcePath << ": " << file.errorString() << '\n';
        return 1;
    }
    GuideSource guide;
    QString error;
    if (!parseGuideSource(QString::fromUtf8(file.readAll()), &guide, &error) || !checkGuide(guide, &error)) {
        err << "docgen: " << sourcePath << ": " << error << '\n';
        return 1;
    }

    const GuideRenderer renderer(guide);
    const bool written = outputPath.endsWith(QLatin1String(".pdf")) ? renderer.writePdf(outputPath, &error)
                                                                    : renderer.writePng(outputPath, &error);
    if (!written) {
        err << "docgen: " << error << '\n';
        return 1;
    }
    return 0;
}
