/*
 * Turns a parsed guide into a QTextDocument and paints it either as a paginated A4 PDF or as one
 * tall PNG. GuideRenderer::build sets the paint device, registers GuideObjects for the two inline
 * object types, then lets DocumentBuilder walk the guide's blocks once. DocumentBuilder keeps a
 * single cursor and a spare-block flag that every insertion step checks. For the PDF,
 * keepHeadingsWithNext forces page breaks before stranded headings and contentPageCount decides
 * how many pages to paint, each with a footer. The PNG is laid out at a fixed text width, and the
 * image is sized to the result.
 */
#include "guiderenderer.h"

#include "figures.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextObjectInterface>
#include <QTextTable>

namespace {

const QColor kDark(50, 50, 50);
const QColor kHeading(0x05, 0x74, 0xab);
const QColor kBody(34, 34, 34);
const QColor kMuted(110, 110, 110);
const QColor kNoteBackground(0xff, 0xf3, 0xe6);
const QColor kNoteBorder(0xf2, 0x8c, 0x28);
const QColor kCaptionBackground(228, 228, 228);

// Also the unit for millimetres in writePdf, where one mm is 300 / 25.4 ≈ 11.8 device pixels.
constexpr int kPdfDpi = 300;
constexpr int kPngDpi = 150;
constexpr int kPngWidth = 1240; // A4 width at 150 dpi

enum
{
    // Ids start above Qt's User values so they cannot collide with Qt's own; the layout hands
    // characters of these object types to the handler registered in build.
    FigureObject = QTextFormat::UserObject + 1,
    BadgeObject,
};
enum
{
    FigureNameProperty = QTextFormat::UserProperty + 1,
    BadgeNumberProperty,
    // Only a marker read by keepHeadingsWithNext; the text layout itself does nothing with it.
    KeepWithNextProperty,
};

// Draws the figures and the step numbers inside the text flow, as vector graphics at any resolution.
class GuideObjects : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    // The guide is held by reference, so it must outlive the document; build makes the document
    // this object's parent, and the renderer keeps the document only within its own write methods.
    GuideObjects(const GuideSource &guide, QObject *parent) : QObject(parent), m_guide(guide) {}

    QSizeF intrinsicSize(QTextDocument *doc, int, const QTextFormat &format) override
    {
        if (format.objectType() == FigureObject) {
            // A little narrower than the text, so the picture stands apart from it.
            const qreal width = 0.9 * (doc->textWidth() - 2 * doc->documentMargin());
            // With a text width of 800 and a ratio of 0.6, the figure is 720 wide and 432 tall;
            // build sets the document margin to 0, so nothing is subtracted.
            return QSizeF(width, width * Figures::aspectRatio(format.stringProperty(FigureNameProperty)));
        }
        // Badges are square, 1.25 times the default font's line height measured on the layout's
        // paint device, so they follow its resolution.
        const qreal d =
            QFontMetricsF(doc->defaultFont(), doc->documentLayout()->paintDevice()).height() * 1.25;
        return QSizeF(d, d);
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                    const QTextFormat &format) override
    {
        if (format.objectType() == FigureObject) {
            Figures::draw(painter, rect, format.stringProperty(FigureNameProperty), m_guide);
        } else {
            // One unit less than half the width keeps the disc just inside the object's rectangle.
            Figures::drawBadge(painter, rect.center(), rect.width() / 2 - 1,
                               format.intProperty(BadgeNumberProperty), m_guide.fontFamily);
        }
    }

private:
    const GuideSource &m_guide;
};

// Fills a document from the guide's blocks in one pass through a single cursor; m_spareBlock
// records whether the cursor sits in an empty block that the next block should take over instead
// of adding one.
class DocumentBuilder
{
public:
    DocumentBuilder(QTextDocument *doc, const GuideSource &guide) : m_doc(doc), m_guide(guide), m_cursor(doc)
    {
    }

    void build()
    {
        titleBlock();
        for (int i = 0; i < m_guide.blocks.size(); ++i) {
            const GuideBlock &block = m_guide.blocks.at(i);
            // A block continues a run when the block before has the same kind: bullets then share
            // a list, steps a table, notes a box. For Step, Step, Paragraph, leavesBox is true at
            // the paragraph, so the cursor leaves the table first.
            const bool continues = i > 0 && m_guide.blocks.at(i - 1).kind == block.kind;
            const bool leavesBox = i > 0 && !continues && isBoxed(m_guide.blocks.at(i - 1).kind);
            if (leavesBox)
                leaveBox();
            switch (block.kind) {
            case GuideBlock::Heading:
                heading(block.text, 15, kHeading, 5);
                break;
            case GuideBlock::Subheading:
                heading(block.text, 12, kBody, 4);
                break;
            case GuideBlock::Paragraph:
                paragraph(block.text);
                break;
            case GuideBlock::Bullet:
                bullet(block.text, continues);
                break;
            case GuideBlock::Step:
                step(block, continues);
                break;
            case GuideBlock::Note:
                note(block.text, continues);
                break;
            case GuideBlock::Figure:
                figure(block.text);
                break;
            }
        }
        // A guide ending in a step or note leaves the cursor inside the box; moving it out lets
        // the final collapse shrink the root frame's trailing block.
        if (!m_guide.blocks.isEmpty() && isBoxed(m_guide.blocks.last().kind))
            leaveBox();
        collapseSpareBlock();
    }

private:
    // Margins are given in mm; the default 2 mm is about 7.6 px at 96 dpi.
    QTextBlockFormat textBlock(qreal bottomMm = 2) const
    {
        QTextBlockFormat format;
        format.setBottomMargin(bottomMm * m_mm);
        format.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
        return format;
    }

    QTextCharFormat charFormat(qreal pt, const QColor &color, bool bold = false) const
    {
        QTextCharFormat format;
        format.setFontFamilies({m_guide.fontFamily});
        format.setFontPointSize(pt);
        format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
        format.setForeground(color);
        return format;
    }

    void insertInline(const QString &text, const QTextCharFormat &base)
    {
        // Each run starts from the caller's format, so family, size and colour stay; Strong and
        // Caption both turn bold, and only Caption gets the grey background.
        for (const InlineRun &run : parseInline(text)) {
            QTextCharFormat format = base;
            if (run.style != InlineRun::Plain)
                format.setFontWeight(QFont::Bold);
            if (run.style == InlineRun::Caption)
                format.setBackground(kCaptionBackground);
            // Keep the program's captions in one piece on a line.
            m_cursor.insertText(run.style == InlineRun::Caption
                                    ? QString(run.text).replace(QLatin1Char(' '), QChar(0xa0))
                                    : run.text,
                                format);
        }
    }

    // A dark band like the program's window: brand and model, then the title.
    void titleBlock()
    {
        // A new document starts with one empty block, which would stand above the band.
        m_spareBlock = true;
        // Marking the document's first block as spare and collapsing it leaves a zero-height block
        // in front of the band.
        collapseSpareBlock();
        QTextFrameFormat band;
        band.setBackground(kDark);
        band.setPadding(5 * m_mm);
        band.setBottomMargin(6 * m_mm);
        band.setBorder(0);
        // insertFrame leaves the cursor in the frame's empty first block, which the first line
        // below takes over.
        m_cursor.insertFrame(band);

        QTextBlockFormat line;
        line.setBottomMargin(1.5 * m_mm);
        QTextCharFormat big = charFormat(24, Qt::white, true);
        big.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        big.setFontLetterSpacing(3);
        // Without a brand, the model takes the large first line and the second entry is empty, so
        // it is skipped below; with both, the brand is large and the model follows in blue.
        const QList<std::pair<QString, QTextCharFormat>> lines = {
            {m_guide.brand.isEmpty() ? m_guide.model : m_guide.brand, big},
            {m_guide.brand.isEmpty() ? QString() : m_guide.model,
             charFormat(13, QColor(0x07, 0x9e, 0xef), true)},
            {m_guide.title, charFormat(18, Qt::white, true)},
            {m_guide.subtitle, charFormat(11, QColor(200, 200, 200))},
        };
        bool first = true;
        for (const auto &[text, format] : lines) {
            if (text.isEmpty())
                continue;
            // Empty texts are skipped, so a guide without a subtitle gets no blank line in the
            // band.
            if (first)
                m_cursor.setBlockFormat(line);
            else
                m_cursor.insertBlock(line);
            m_cursor.insertText(text, format);
            first = false;
        }
        // Moves below the band and marks the block there as spare, so the first body block reuses
        // it.
        leaveBox();
    }

    static bool isBoxed(GuideBlock::Kind kind)
    {
        return kind == GuideBlock::Step || kind == GuideBlock::Note;
    }

    // After a frame or table the cursor sits in an empty block that already exists.
    void leaveBox()
    {
        // Going to the end of the root frame is enough because boxes are only ever added at the
        // end of the document.
        m_cursor = m_doc->rootFrame()->lastCursorPosition();
        m_spareBlock = true;
    }

    // An empty block left before a frame or table, or at the end, would show as a blank line.
    void collapseSpareBlock()
    {
        if (!m_spareBlock)
            return;
        QTextBlockFormat empty;
        // A fixed line height of 0 and a 1 pt white character format make the block take next to
        // no space without removing it.
        empty.setLineHeight(0, QTextBlockFormat::FixedHeight);
        m_cursor.setBlockFormat(empty);
        m_cursor.setBlockCharFormat(charFormat(1, Qt::white));
        m_spareBlock = false;
    }

    void startBlock(const QTextBlockFormat &format, const QTextCharFormat &chars)
    {
        // The spare block takes the new formats as if it had just been inserted; otherwise every
        // box or band would be followed by a blank line.
        if (m_spareBlock) {
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(chars);
            m_spareBlock = false;
        } else {
            m_cursor.insertBlock(format, chars);
        }
    }

    void heading(const QString &text, qreal pt, const QColor &color, qreal topMm)
    {
        // Headings also get a top margin, e.g. 5 mm ≈ 18.9 px for a main heading, and carry the
        // keep-with-next marker.
        QTextBlockFormat format = textBlock(2);
        format.setTopMargin(topMm * m_mm);
        format.setProperty(KeepWithNextProperty, true);
        const QTextCharFormat chars = charFormat(pt, color, true);
        startBlock(format, chars);
        insertInline(text, chars);
    }

    void paragraph(const QString &text)
    {
        const QTextCharFormat chars = charFormat(10.5, kBody);
        startBlock(textBlock(), chars);
        insertInline(text, chars);
    }

    void bullet(const QString &text, bool continues)
    {
        const QTextCharFormat chars = charFormat(10.5, kBody);
        startBlock(textBlock(1.5), chars);
        // The block just started joins the list made by the first bullet of the run; m_list is
        // read only here, when continues is true.
        if (continues) {
            m_list->add(m_cursor.block());
        } else {
            QTextListFormat list;
            list.setStyle(QTextListFormat::ListDisc);
            list.setIndent(1);
            // createList turns the current block into the first item of a disc list one indent
            // level in.
            m_list = m_cursor.createList(list);
        }
        insertInline(text, chars);
    }

    // Steps are rows of a borderless table: the numbered disc, then the text.
    void step(const GuideBlock &block, bool continues)
    {
        if (continues) {
            // The new row goes at the end of the table made by the first step of the run.
            m_table->appendRows(1);
        } else {
            // The table does not take over the spare block, so the block is shrunk to keep it from
            // showing as a gap above the table.
            collapseSpareBlock();
            QTextTableFormat table;
            table.setBorder(0);
            table.setBorderStyle(QTextFrameFormat::BorderStyle_None);
            table.setCellSpacing(0);
            table.setCellPadding(1.2 * m_mm);
            table.setTopMargin(1 * m_mm);
            table.setBottomMargin(3 * m_mm);
            table.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            // The first column is fixed at 11 mm (about 41.6 px) for the disc; the second takes
            // the rest of the full-width table.
            table.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 11 * m_mm),
                                             QTextLength(QTextLength::VariableLength, 0)});
            m_table = m_cursor.insertTable(1, 2, table);
        }
        const int row = m_table->rows() - 1;

        m_cursor = m_table->cellAt(row, 0).firstCursorPosition();
        QTextCharFormat badge;
        badge.setObjectType(BadgeObject);
        badge.setProperty(BadgeNumberProperty, block.number);
        // Top alignment keeps the disc level with the first line of a step that wraps.
        badge.setVerticalAlignment(QTextCharFormat::AlignTop);
        m_cursor.insertText(QString(QChar::ObjectReplacementCharacter), badge);

        m_cursor = m_table->cellAt(row, 1).firstCursorPosition();
        const QTextCharFormat chars = charFormat(10.5, kBody);
        // Spacing comes from the table's padding and margins, so the cell's block has no bottom
        // margin of its own.
        m_cursor.setBlockFormat(textBlock(0));
        insertInline(block.text, chars);
    }

    // Consecutive note lines share one shaded box.
    void note(const QString &text, bool continues)
    {
        const QTextCharFormat chars = charFormat(10, kBody);
        if (continues) {
            // The cursor was left at the end of the previous note line inside the same frame, so
            // the new block stays in the box.
            m_cursor.insertBlock(textBlock(1), chars);
        } else {
            collapseSpareBlock();
            QTextFrameFormat box;
            box.setBackground(kNoteBackground);
            box.setBorder(0.5 * m_mm);
            box.setBorderBrush(kNoteBorder);
            box.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            box.setPadding(3 * m_mm);
            box.setTopMargin(2 * m_mm);
            box.setBottomMargin(4 * m_mm);
            m_cursor.insertFrame(box);
            // The frame's first block is formatted in place; inserting a block instead would leave
            // an empty line at the top of the box.
            m_cursor.setBlockFormat(textBlock(1));
            m_cursor.setBlockCharFormat(chars);
        }
        insertInline(text, chars);
    }

    // Figures are not boxed: the centred block holds one object character, sized by
    // GuideObjects::intrinsicSize and painted by Figures::draw.
    void figure(const QString &name)
    {
        QTextBlockFormat format;
        format.setAlignment(Qt::AlignHCenter);
        format.setTopMargin(2 * m_mm);
        format.setBottomMargin(5 * m_mm);
        startBlock(format, charFormat(10.5, kBody));
        QTextCharFormat object;
        object.setObjectType(FigureObject);
        object.setProperty(FigureNameProperty, name);
        m_cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
    }

    QTextDocument *m_doc;
    const GuideSource &m_guide;
    // Lengths in text formats are in pixels at 96 dpi; the layout scales them to the paint device.
    const qreal m_mm = 96 / 25.4;
    QTextCursor m_cursor;
    // True while the cursor is in an existing empty block that startBlock may reuse; set by
    // titleBlock and leaveBox.
    bool m_spareBlock = false;
    // m_list and m_table belong to the current run of bullets or steps and are used only when a
    // block continues that run.
    QTextList *m_list = nullptr;
    QTextTable *m_table = nullptr;
};

// A heading at the foot of a page goes over to the next one when what it introduces does not start below it.
void keepHeadingsWithNext(QTextDocument *doc)
{
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    const qreal pageHeight = doc->pageSize().height();
    // Page index of a y position: with pages 1000 tall, y 2350 lies on page 2.
    const auto pageOf = [pageHeight](qreal y) { return int(y / pageHeight); };
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextBlock next = block.next();
        if (!block.blockFormat().boolProperty(KeepWithNextProperty) || !next.isValid())
            continue;
        const QRectF nextRect = layout->blockBoundingRect(next);
        const QTextLayout *nextLayout = next.layout();
        // Bottom of the next block's first line, or the block's top if it has no lines.
        const qreal nextFirstLineBottom =
            nextRect.top() + (nextLayout->lineCount() > 0 ? nextLayout->lineAt(0).rect().bottom() : 0);
        // Subtracting 1 keeps a line ending exactly on a page boundary on the earlier page: with
        // height 1000, a bottom of 1000 counts as page 0.
        if (pageOf(layout->blockBoundingRect(block).top()) != pageOf(nextFirstLineBottom - 1)) {
            QTextBlockFormat format;
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            // Merging adds only the page-break policy to the heading's existing format.
            QTextCursor(block).mergeBlockFormat(format);
            // The layout is built lazily and does not always redo what lies after a change: redo it all.
            doc->markContentsDirty(0, doc->characterCount());
        }
    }
}

// Pages up to the last line of text: trailing margins alone must not start another page.
int contentPageCount(QTextDocument *doc)
{
    QTextBlock last = doc->lastBlock();
    // Trailing empty blocks, such as a collapsed spare one, are skipped, but the first block is
    // always kept; a figure block holds an object character and so is not empty.
    while (last.isValid() && last.text().isEmpty() && last.previous().isValid())
        last = last.previous();
    const QTextLayout *lines = last.layout();
    const qreal bottom = doc->documentLayout()->blockBoundingRect(last).top() +
                         (lines->lineCount() > 0 ? lines->lineAt(lines->lineCount() - 1).rect().bottom() : 0);
    // With pages 1000 tall, a bottom at 2000 gives 2 pages and a bottom at 2001 gives 3; an empty
    // document still gets one.
    return qMax(1, int((bottom - 1) / doc->pageSize().height()) + 1);
}

} // namespace

GuideRenderer::GuideRenderer(const GuideSource &guide) : m_guide(guide) {}

GuideRenderer::~GuideRenderer() = default;

std::unique_ptr<QTextDocument> GuideRenderer::build(QPaintDevice *device) const
{
    auto doc = std::make_unique<QTextDocument>();
    // The paint device is set first so font metrics and object sizes are measured at its
    // resolution.
    doc->documentLayout()->setPaintDevice(device);
    // Parented to the document, so it is deleted with it; one handler serves both object types.
    auto *objects = new GuideObjects(m_guide, doc.get());
    doc->documentLayout()->registerHandler(FigureObject, objects);
    doc->documentLayout()->registerHandler(BadgeObject, objects);
    QFont font(m_guide.fontFamily);
    font.setPointSizeF(10.5);
    doc->setDefaultFont(font);
    // Outer margins come from the PDF's body rectangle and from the PNG's translation instead.
    doc->setDocumentMargin(0);
    DocumentBuilder(doc.get(), m_guide).build();
    return doc;
}

QString GuideRenderer::footerText() const
{
    // With no brand and model "M", the footer reads "M · title"; with neither set, it is the title
    // alone.
    const QString product =
        m_guide.brand.isEmpty() ? m_guide.model : m_guide.brand + QLatin1Char(' ') + m_guide.model;
    return product.isEmpty() ? m_guide.title : product + QStringLiteral("  \u00b7  ") + m_guide.title;
}

bool GuideRenderer::writePdf(const QString &path, QString *error) const
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // Zero page margins make writer.width() and height() the whole sheet in 300 dpi pixels (about
    // 2480 × 3508); the body is carved out by hand: 20 mm at each side, 18 mm at the top and 24 mm
    // at the foot.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(kPdfDpi);
    writer.setTitle(m_guide.title);
    writer.setCreator(QStringLiteral("docgen"));

    QPainter painter;
    // error is written only on failure and must point at a string.
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    const qreal mm = kPdfDpi / 25.4;
    const QRectF body(20 * mm, 18 * mm, writer.width() - 40 * mm, writer.height() - 18 * mm - 24 * mm);
    std::unique_ptr<QTextDocument> doc = build(&writer);
    // Setting the page size paginates the layout into slices of the body's size and sets the text
    // width to the body's width.
    doc->setPageSize(body.size());
    // Needs the page height set above, and must run before pages are counted, since a forced break
    // can push content onto another page.
    keepHeadingsWithNext(doc.get());

    QFont footerFont(m_guide.fontFamily);
    footerFont.setPointSizeF(8);
    const int pages = contentPageCount(doc.get());
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.save();
        // Shifting up by whole pages and clipping to that page's slice draws its content at the
        // body's top-left; on page 1 the slice runs from body.height() to twice that.
        painter.translate(body.left(), body.top() - page * body.height());
        // One device pixel short, so that nothing of the next page's first line shows at the foot.
        doc->drawContents(&painter, QRectF(0, page * body.height(), body.width(), body.height() - 1));
        painter.restore();

        // The footer lies between 16 and 10 mm above the sheet's bottom, inside the 24 mm margin:
        // a rule along its top and the texts on its bottom line.
        const QRectF footer(body.left(), writer.height() - 16 * mm, body.width(), 6 * mm);
        painter.setPen(QPen(QColor(200, 200, 200), 0.3 * mm));
        painter.drawLine(footer.topLeft(), footer.topRight());
        painter.setFont(footerFont);
        painter.setPen(kMuted);
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignBottom, footerText());
        painter.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
                         QStringLiteral("%1 / %2").arg(page + 1).arg(pages));
    }
    // Ending the painter finishes the file, and a failure here is reported too.
    if (!painter.end()) {
        *error = QStringLiteral("cannot finish %1").arg(path);
        return false;
    }
    return true;
}

bool GuideRenderer::writePng(const QString &path, QString *error) const
{
    const int dotsPerMeter = qRound(kPngDpi / 0.0254);
    const int margin = 48;
    // The image's height depends on the laid-out text, so a 1×1 image with the same resolution
    // serves as the layout's paint device first.
    QImage probe(1, 1, QImage::Format_RGB32);
    probe.setDotsPerMeterX(dotsPerMeter);
    probe.setDotsPerMeterY(dotsPerMeter);
    std::unique_ptr<QTextDocument> doc = build(&probe);
    // 1240 − 2 × 48 leaves 1144 px of text width.
    doc->setTextWidth(kPngWidth - 2 * margin);

    // qCeil rounds the fractional layout height up so the last line is not cut off.
    QImage image(kPngWidth, qCeil(doc->size().height()) + 2 * margin, QImage::Format_RGB32);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    {
        // Scoped so the painter ends before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.translate(margin, margin);
        doc->drawContents(&painter);
    }
    if (!image.save(path, "PNG")) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

#include "guiderenderer.moc"
