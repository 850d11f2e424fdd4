/*
 * Draws the guide's pictures of the updater window on a QPainter, in canvas units 1000 wide that
 * are scaled to the caller's target. A figure name picks a FigureKind that gives its height, the
 * label keys whose texts come from the GuideSource, and the callout targets it may place.
 * Figures::draw lays out whole pages through a Canvas, which paints widgets in the updater's
 * colours and records numbered callouts as it goes. drawMarks then paints those callouts last,
 * over everything, faded parts included.
 */
#include "figures.h"

#include "guidesource.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

// Every coordinate below is in these units; draw scales by target width / 1000 on both axes. For
// example, "ui" is 790 high, so a 500-wide target gets scale 0.5 and a 395-high picture.
constexpr qreal kCanvasWidth = 1000;
// Caption band of every drawn window; the pages place their first content just below it, from y 47
// or lower.
constexpr qreal kStripHeight = 32;

// The updater's own colours, so the pictures look like the window the user sees.
const QColor kWindow(50, 50, 50);
const QColor kStrip(32, 32, 32);
const QColor kStripText(200, 200, 200);
const QColor kButton(90, 90, 90);
const QColor kButtonBorder(180, 180, 180);
const QColor kButtonText(210, 210, 210);
const QColor kField(80, 80, 80);
const QColor kSectionBorder(150, 150, 150);
// Ends of the progress chunk's gradient, running from bottom-left to top-right.
const QColor kBarStart(0x05, 0x74, 0xab);
const QColor kBarEnd(0x07, 0x9e, 0xef);
// Ours: callouts and arrows.
const QColor kAccent(0xf2, 0x8c, 0x28);
const QColor kArrow(0x05, 0x74, 0xab);

// Which section of the upgrade page is drawn at full opacity; the other is drawn at 0.4.
enum class Focus
{
    Ui,
    Dsp,
};

// Keys the upgrade page reads. Both figure kinds draw that page, so figureKinds prefixes these to
// each kind's own keys.
const QStringList kUpgradeLabels = {
    QStringLiteral("page.upgrade"), QStringLiteral("downloadonline"), QStringLiteral("uisection"),
    QStringLiteral("uiversion"),    QStringLiteral("uiversionvalue"), QStringLiteral("update"),
    QStringLiteral("help"),         QStringLiteral("status"),         QStringLiteral("dspsection"),
    QStringLiteral("driver"),
};

// Wraps a painter and a guide reference, so the guide must outlive it. Callouts are only collected
// while the pages are drawn; nothing shows them until drawMarks runs after the last page.
class Canvas
{
public:
    Canvas(QPainter *painter, const GuideSource &guide) : m_p(painter), m_guide(guide) {}

    QString text(const QString &key) const { return m_guide.labels.value(key); }

    // Largest size up to px at which the text fits the width.
    QFont fittedFont(const QString &text, int px, bool bold, qreal width) const
    {
        // Steps down one pixel at a time from px. At 8 px it stops even if the text is still too
        // wide, so very long text can overflow; a px of 8 or less is returned at once.
        QFont font(m_guide.fontFamily);
        font.setBold(bold);
        for (;; --px) {
            font.setPixelSize(px);
            if (px <= 8 || QFontMetricsF(font).horizontalAdvance(text) <= width)
                return font;
        }
    }

    void drawText(const QRectF &r, const QString &text, int px, const QColor &color,
                  Qt::Alignment align = Qt::AlignCenter, bool bold = false)
    {
        // The 8 subtracted matches the 4-pixel inset on each side used for the drawn rectangle
        // below. Vertical centring is always added to the caller's alignment.
        m_p->setFont(fittedFont(text, px, bold, r.width() - 8));
        m_p->setPen(color);
        m_p->drawText(r.adjusted(4, 0, -4, 0), int(align | Qt::AlignVCenter), text);
    }

    // A top-level window with a dark caption strip; returns nothing, content starts kStripHeight lower.
    void window(const QRectF &r, const QString &caption)
    {
        // The strip is clipped to the rounded outline so its top corners stay round. save/restore
        // drops that clip again before the border and the caption are drawn.
        QPainterPath outline;
        outline.addRoundedRect(r, 8, 8);
        m_p->fillPath(outline, kWindow);
        m_p->save();
        m_p->setClipPath(outline, Qt::IntersectClip);
        m_p->fillRect(QRectF(r.left(), r.top(), r.width(), kStripHeight), kStrip);
        m_p->restore();
        m_p->strokePath(outline, QPen(QColor(20, 20, 20), 2));
        drawText(QRectF(r.left() + 12, r.top(), r.width() - 24, kStripHeight), caption, 15, kStripText,
                 Qt::AlignLeft);
    }

    // Corners follow the button's shape as the real buttons do: pills when wide, softer when squarish.
    void button(const QRectF &r, const QString &caption)
    {
        // Example: a 290 x 36 button has ratio 8.06, so its radius is 36/2 - 1 = 17, a pill; a 94
        // x 40 button has ratio 2.35, so its radius is 40/3 - 1 ≈ 12.3.
        const qreal radius = r.height() / (r.width() / r.height() < 2.5 ? 3 : 2) - 1;
        m_p->setPen(QPen(kButtonBorder, 1));
        m_p->setBrush(kButton);
        m_p->drawRoundedRect(r, radius, radius);
        drawText(r, caption, 16, kButtonText);
    }

    void field(const QRectF &r, const QString &value)
    {
        m_p->setPen(QPen(Qt::black, 1));
        m_p->setBrush(kField);
        m_p->drawRoundedRect(r, 6, 6);
        drawText(r, value, 15, Qt::white);
    }

    void label(const QRectF &r, const QString &caption, int px = 16)
    {
        drawText(r, caption, px, Qt::white, Qt::AlignLeft);
    }

    void progress(const QRectF &r, int percent)
    {
        m_p->setPen(QPen(QColor(0x22, 0x22, 0x22), 2));
        m_p->setBrush(QColor(200, 200, 200));
        m_p->drawRoundedRect(r, 8, 8);
        // The chunk is inset 2 units inside the 2-unit frame. At 100 % on a 290-wide bar it is 286
        // wide.
        const QRectF chunk(r.left() + 2, r.top() + 2, (r.width() - 4) * percent / 100, r.height() - 4);
        QLinearGradient gradient(chunk.bottomLeft(), chunk.topRight());
        gradient.setColorAt(0, kBarStart);
        gradient.setColorAt(1, kBarEnd);
        m_p->setPen(Qt::NoPen);
        m_p->setBrush(gradient);
        m_p->drawRoundedRect(chunk, 7, 7);
        drawText(r, QStringLiteral("%1%").arg(percent), 13, Qt::black, Qt::AlignCenter, true);
    }

    void section(const QRectF &r)
    {
        // Dashed outline with no fill, so the widgets inside keep the window colour.
        QPen pen(kSectionBorder, 2, Qt::DashLine);
        m_p->setPen(pen);
        m_p->setBrush(Qt::NoBrush);
        m_p->drawRoundedRect(r, 6, 6);
    }

    void combo(const QRectF &r, const QString &value)
    {
        m_p->setPen(QPen(Qt::white, 1));
        m_p->setBrush(Qt::NoBrush);
        m_p->drawRoundedRect(r, 4, 4);
        // 24 units on the right are left free for the drop-down triangle drawn 14 units from the
        // edge.
        drawText(r.adjusted(6, 0, -24, 0), value, 16, Qt::white, Qt::AlignLeft);
        const QPointF c(r.right() - 14, r.center().y());
        m_p->setPen(Qt::NoPen);
        m_p->setBrush(Qt::white);
        m_p->drawPolygon(QPolygonF({c + QPointF(-6, -3), c + QPointF(6, -3), c + QPointF(0, 4)}));
    }

    // A guide page as the help area shows it: title band, numbered steps, text lines.
    void guidePage(const QRectF &area)
    {
        // The sheet keeps a 12-unit margin above and below and a width of 0.72 of its height,
        // centred. Example: a 351-high area gives h = 327 and a sheet about 235 wide.
        const qreal h = area.height() - 24;
        const QRectF page(area.center().x() - h * 0.36, area.top() + 12, h * 0.72, h);
        m_p->setPen(QPen(QColor(160, 160, 160), 1));
        m_p->setBrush(Qt::white);
        m_p->drawRect(page);
        m_p->fillRect(QRectF(page.left() + 8, page.top() + 8, page.width() - 16, page.height() * 0.12),
                      kWindow);
        // Six rows start at 26 % of the sheet's height and are 10 % apart, so the last sits at 76
        // %. Rows 2 and 5 are 60 % long so they read as line ends.
        const qreal step = page.height() * 0.1;
        for (int i = 0; i < 6; ++i) {
            const qreal y = page.top() + page.height() * 0.26 + i * step;
            m_p->setPen(Qt::NoPen);
            m_p->setBrush(kAccent);
            m_p->drawEllipse(QPointF(page.left() + 16, y), 4, 4);
            m_p->fillRect(QRectF(page.left() + 26, y - 2, (page.width() - 40) * (i % 3 == 2 ? 0.6 : 1), 4),
                          QColor(190, 190, 190));
        }
    }

    void arrow(const QPointF &from, const QPointF &to)
    {
        const QLineF line(from, to);
        // The head is 18 long and 22 wide (11 each side of the line). The shaft stops at the
        // head's base so its round cap does not poke past the tip.
        const QPointF unit = (to - from) / line.length();
        const QPointF normal(-unit.y(), unit.x());
        const QPointF base = to - unit * 18;
        m_p->setPen(QPen(kArrow, 6, Qt::SolidLine, Qt::RoundCap));
        m_p->drawLine(from, base);
        m_p->setPen(Qt::NoPen);
        m_p->setBrush(kArrow);
        m_p->drawPolygon(QPolygonF({to, base + normal * 11, base - normal * 11}));
    }

    // Sets the painter's opacity, which holds for everything drawn until the next call.
    void dimmed(bool dim) { m_p->setOpacity(dim ? 0.4 : 1.0); }

    // Callouts go on top of everything, so they are drawn at the end.
    void mark(const QString &target, const QRectF &r)
    {
        // Only targets the guide numbers are recorded, each with that number and the rectangle in
        // canvas units.
        if (m_guide.marks.contains(target))
            m_marks.append({m_guide.marks.value(target), r});
    }

    void drawMarks()
    {
        // Opacity is reset so the callouts are never faded, even when the last page ended on a
        // dimmed section.
        m_p->setOpacity(1.0);
        for (const auto &[number, r] : std::as_const(m_marks)) {
            m_p->setPen(QPen(kAccent, 3));
            m_p->setBrush(Qt::NoBrush);
            m_p->drawRoundedRect(r.adjusted(-4, -4, 4, 4), 8, 8);
        }
        // A second pass puts every badge, centred on its rectangle's top-right corner, over all
        // the frames, so no frame crosses another callout's badge.
        for (const auto &[number, r] : std::as_const(m_marks))
            Figures::drawBadge(m_p, r.topRight(), 16, number, m_guide.fontFamily);
    }

    void upgradePage(const QPointF &at, Focus focus);
    void dspPage(const QPointF &at);
    void modelPage(const QPointF &at);
    void onlinePage(const QPointF &at);

private:
    QPainter *m_p;
    const GuideSource &m_guide;
    // Pairs of callout number and rectangle, kept in the order mark was called.
    QList<std::pair<int, QRectF>> m_marks;
};

// The upgrade page, 960 x 450, with the section in focus drawn in full and the other one faded.
void Canvas::upgradePage(const QPointF &at, Focus focus)
{
    // Turns page-local coordinates into canvas coordinates by offsetting them by the page's
    // corner.
    const auto box = [&at](qreal x, qreal y, qreal w, qreal h) {
        return QRectF(at.x() + x, at.y() + y, w, h);
    };
    window(box(0, 0, 960, 450), text(QStringLiteral("page.upgrade")));

    dimmed(focus != Focus::Ui);
    section(box(20, 47, 320, 265));
    const QRectF downloadOnline = box(35, 59, 290, 36);
    button(downloadOnline, text(QStringLiteral("downloadonline")));
    label(box(35, 99, 290, 30), text(QStringLiteral("uisection")));
    drawText(box(35, 133, 130, 34), text(QStringLiteral("uiversion")), 16, Qt::white);
    const QRectF uiVersion = box(170, 133, 155, 34);
    field(uiVersion, text(QStringLiteral("uiversionvalue")));
    const QRectF update = box(35, 177, 140, 36);
    const QRectF help = box(185, 177, 140, 36);
    button(update, text(QStringLiteral("update")));
    button(help, text(QStringLiteral("help")));
    progress(box(35, 223, 290, 30), 100);
    const QRectF status = box(35, 263, 290, 36);
    field(status, text(QStringLiteral("status")));

    dimmed(focus != Focus::Dsp);
    section(box(20, 324, 320, 112));
    label(box(35, 332, 290, 32), text(QStringLiteral("dspsection")));
    const QRectF driver = box(35, 378, 94, 40);
    const QRectF dspUpdate = box(135, 378, 94, 40);
    const QRectF dspHelp = box(235, 378, 90, 40);
    button(driver, text(QStringLiteral("driver")));
    button(dspUpdate, text(QStringLiteral("update")));
    button(dspHelp, text(QStringLiteral("help")));

    // The divider and help area are always drawn at full opacity, whatever the focus.
    dimmed(false);
    m_p->setPen(QPen(QColor(30, 30, 30), 2));
    m_p->drawLine(at + QPointF(355, 47), at + QPointF(355, 436));
    label(box(370, 47, 570, 30), text(QStringLiteral("help")), 17);
    guidePage(box(370, 85, 570, 351));

    // Only the focused section's buttons get callouts. The DSP buttons use the targets "dspupdate"
    // and "dsphelp", so they can carry their own numbers while sharing the "update" and "help"
    // captions.
    if (focus == Focus::Ui) {
        mark(QStringLiteral("downloadonline"), downloadOnline);
        mark(QStringLiteral("uiversion"), uiVersion);
        mark(QStringLiteral("update"), update);
        mark(QStringLiteral("help"), help);
        mark(QStringLiteral("status"), status);
    } else {
        mark(QStringLiteral("driver"), driver);
        mark(QStringLiteral("dspupdate"), dspUpdate);
        mark(QStringLiteral("dsphelp"), dspHelp);
    }
}

// The DSP page, 960 x 330: the DSP firmware tool inside the window, its guide beside it, "Return" below.
void Canvas::dspPage(const QPointF &at)
{
    const auto box = [&at](qreal x, qreal y, qreal w, qreal h) {
        return QRectF(at.x() + x, at.y() + y, w, h);
    };
    window(box(0, 0, 960, 330), text(QStringLiteral("page.dsp")));

    // The tool is another program with a plain light look of its own.
    const QRectF tool = box(26, 50, 438, 198);
    const QColor toolText(30, 30, 30);
    m_p->setPen(QPen(QColor(120, 120, 120), 1));
    m_p->setBrush(QColor(240, 240, 240));
    m_p->drawRect(tool);
    m_p->fillRect(QRectF(tool.left(), tool.top(), tool.width(), 28), Qt::white);
    drawText(QRectF(tool.left() + 8, tool.top(), tool.width() - 16, 28), text(QStringLiteral("tool.title")),
             14, toolText, Qt::AlignLeft);
    drawText(QRectF(tool.left() + 12, tool.top() + 44, 124, 34), text(QStringLiteral("tool.file")), 14,
             toolText, Qt::AlignLeft);
    const QRectF file(tool.left() + 140, tool.top() + 44, 220, 34);
    m_p->setPen(QPen(QColor(122, 122, 122), 1));
    m_p->setBrush(Qt::white);
    m_p->drawRect(file);
    const QRectF browse(tool.left() + 368, tool.top() + 44, 54, 34);
    const QRectF start(tool.left() + 140, tool.top() + 92, 150, 36);
    for (const QRectF &r : {browse, start}) {
        m_p->setPen(QPen(QColor(173, 173, 173), 1));
        m_p->setBrush(QColor(225, 225, 225));
        m_p->drawRect(r);
    }
    drawText(browse, QStringLiteral("..."), 14, toolText);
    drawText(start, text(QStringLiteral("tool.start")), 14, toolText);
    const QRectF bar(tool.left() + 12, tool.top() + 146, tool.width() - 24, 22);
    m_p->setPen(QPen(QColor(188, 188, 188), 1));
    m_p->setBrush(QColor(230, 230, 230));
    m_p->drawRect(bar);
    // A fixed 60 % fill, as if the tool were mid-way.
    m_p->fillRect(QRectF(bar.left() + 1, bar.top() + 1, bar.width() * 0.6, bar.height() - 2),
                  QColor(6, 176, 37));

    label(box(490, 44, 450, 28), text(QStringLiteral("help")));
    const QRectF list = box(490, 76, 450, 178);
    m_p->setPen(QPen(kSectionBorder, 1));
    m_p->setBrush(Qt::NoBrush);
    m_p->drawRoundedRect(list, 6, 6);
    guidePage(list);

    const QRectF back = box(365, 268, 230, 44);
    button(back, text(QStringLiteral("return")));

    mark(QStringLiteral("toolfile"), file);
    mark(QStringLiteral("toolstart"), start);
    mark(QStringLiteral("return"), back);
}

// The model page, 390 x 230.
void Canvas::modelPage(const QPointF &at)
{
    const auto box = [&at](qreal x, qreal y, qreal w, qreal h) {
        return QRectF(at.x() + x, at.y() + y, w, h);
    };
    window(box(0, 0, 390, 230), text(QStringLiteral("page.model")));
    label(box(15, 110, 90, 42), text(QStringLiteral("model")), 17);
    // The combo shows the guide's model as it is, not a label text.
    combo(box(105, 110, 150, 42), m_guide.model);
    const QRectF ok = box(265, 110, 105, 42);
    button(ok, text(QStringLiteral("ok")));
    mark(QStringLiteral("ok"), ok);
}

// The online firmware page, 510 x 230.
void Canvas::onlinePage(const QPointF &at)
{
    const auto box = [&at](qreal x, qreal y, qreal w, qreal h) {
        return QRectF(at.x() + x, at.y() + y, w, h);
    };
    window(box(0, 0, 510, 230), text(QStringLiteral("page.online")));
    label(box(15, 55, 100, 44), text(QStringLiteral("version")));
    const QRectF version = box(115, 55, 375, 44);
    field(version, text(QStringLiteral("release")));
    progress(box(115, 112, 375, 30), 100);
    const QRectF download = box(115, 160, 180, 44);
    const QRectF gotoUpdate = box(310, 160, 180, 44);
    button(download, text(QStringLiteral("download")));
    button(gotoUpdate, text(QStringLiteral("goto")));
    mark(QStringLiteral("version"), version);
    mark(QStringLiteral("download"), download);
    mark(QStringLiteral("goto"), gotoUpdate);
}

// labels lists exactly the keys a figure reads text for; targets lists the callouts it can place.
// Both match what draw paints for that name.
struct FigureKind
{
    QString name;
    qreal height; // in canvas units
    QStringList labels;
    QStringList targets;
};

const QList<FigureKind> &figureKinds()
{
    // Built once on first use. findKind hands out pointers into it, which stay valid from then on.
    static const QList<FigureKind> kinds = {
        {QStringLiteral("ui"),
         790,
         kUpgradeLabels + QStringList{QStringLiteral("page.model"), QStringLiteral("page.online"),
                                      QStringLiteral("model"), QStringLiteral("ok"),
                                      QStringLiteral("version"), QStringLiteral("release"),
                                      QStringLiteral("download"), QStringLiteral("goto")},
         {QStringLiteral("ok"), QStringLiteral("version"), QStringLiteral("download"), QStringLiteral("goto"),
          QStringLiteral("downloadonline"), QStringLiteral("uiversion"), QStringLiteral("update"),
          QStringLiteral("help"), QStringLiteral("status")}},
        {QStringLiteral("dsp"),
         880,
         kUpgradeLabels + QStringList{QStringLiteral("page.dsp"), QStringLiteral("tool.title"),
                                      QStringLiteral("tool.file"), QStringLiteral("tool.start"),
                                      QStringLiteral("return")},
         {QStringLiteral("driver"), QStringLiteral("dspupdate"), QStringLiteral("dsphelp"),
          QStringLiteral("toolfile"), QStringLiteral("toolstart"), QStringLiteral("return")}},
    };
    return kinds;
}

// Linear search by name; nullptr when no kind has it.
const FigureKind *findKind(const QString &name)
{
    for (const FigureKind &kind : figureKinds()) {
        if (kind.name == name)
            return &kind;
    }
    return nullptr;
}

} // namespace

namespace Figures {

bool isKnown(const QString &name)
{
    return findKind(name) != nullptr;
}

QStringList labelKeys(const QString &name)
{
    const FigureKind *kind = findKind(name);
    return kind ? kind->labels : QStringList();
}

QStringList markTargets(const QString &name)
{
    const FigureKind *kind = findKind(name);
    return kind ? kind->targets : QStringList();
}

// Height over width: 0.79 for "ui" and 0.88 for "dsp". An unknown name gives 0.
qreal aspectRatio(const QString &name)
{
    const FigureKind *kind = findKind(name);
    return kind ? kind->height / kCanvasWidth : 0;
}

void draw(QPainter *painter, const QRectF &target, const QString &name, const GuideSource &guide)
{
    // save/restore returns the caller's painter state unchanged.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->translate(target.topLeft());
    // The same factor on both axes keeps proportions, so the target's height is not used. The
    // drawn height is target width × aspectRatio.
    painter->scale(target.width() / kCanvasWidth, target.width() / kCanvasWidth);

    Canvas canvas(painter, guide);
    // Model page (x 20–410), arrow across, then the online page (x 470–980). From the online
    // page's bottom (y 270), a downward arrow leads to the upgrade page at y 325, which ends at
    // 775, within the 790 height.
    if (name == QLatin1String("ui")) {
        canvas.modelPage(QPointF(20, 40));
        canvas.arrow(QPointF(416, 155), QPointF(464, 155));
        canvas.onlinePage(QPointF(470, 40));
        canvas.arrow(QPointF(725, 276), QPointF(725, 318));
        canvas.upgradePage(QPointF(20, 325), Focus::Ui);
    } else {
        // Any name other than "ui" draws this layout. The upgrade page ends at y 470, the arrow
        // runs 478–526, and the DSP page at 535 ends at 865, within the 880 height.
        canvas.upgradePage(QPointF(20, 20), Focus::Dsp);
        canvas.arrow(QPointF(202, 478), QPointF(202, 526));
        canvas.dspPage(QPointF(20, 535));
    }
    // Must come after every page so the callouts lie on top.
    canvas.drawMarks();
    painter->restore();
}

// Example with radius 16: white outline 2 wide and a bold 19-pixel number. The pixel size is kept
// at 1 or more for tiny radii, and save/restore keeps the caller's painter state.
void drawBadge(QPainter *painter, const QPointF &center, qreal radius, int number, const QString &family)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(Qt::white, radius / 8));
    painter->setBrush(kAccent);
    painter->drawEllipse(center, radius, radius);
    QFont font(family);
    font.setBold(true);
    font.setPixelSize(qMax(1, qRound(radius * 1.2)));
    painter->setFont(font);
    painter->setPen(Qt::white);
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    painter->drawText(box, Qt::AlignCenter, QString::number(number));
    painter->restore();
}

} // namespace Figures
