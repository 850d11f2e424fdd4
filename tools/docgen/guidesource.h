#pragma once

#include <QList>
#include <QMap>
#include <QString>

// One block of a guide's body, in reading order.
struct GuideBlock
{
    enum Kind
    {
        Heading,
        Subheading,
        Paragraph,
        Step,
        Bullet,
        Note,
        Figure,
    };
    Kind kind = Paragraph;
    QString text;   // with inline markup; the figure's name for a Figure
    int number = 0; // a Step's number as written
    int line = 0;   // where it starts in the source, for error messages
};

// A guide as written in doc/: the title block, the texts and callouts of its figures, and the body.
struct GuideSource
{
    QString fontFamily;
    QString title;
    QString brand; // empty for the unbranded guides
    QString model;
    QString subtitle;
    QMap<QString, QString> labels; // figure texts by key
    QMap<QString, int> marks;      // callout number by figure target
    QList<GuideBlock> blocks;
};

// Reads the markup described in doc/README.md. On failure returns false with "line N: reason" in error.
bool parseGuideSource(const QString &text, GuideSource *guide, QString *error);

// A run of text with its inline style: [[Caption]] for a caption of the program, **strong** for emphasis.
struct InlineRun
{
    enum Style
    {
        Plain,
        Strong,
        Caption,
    };
    Style style = Plain;
    QString text;
};
QList<InlineRun> parseInline(const QString &text);
