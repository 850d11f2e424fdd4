// The main window's form: object names and classes, layout, look, and the texts in each language.
#include "mainwindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTranslator>
#include <QXmlStreamReader>

#include <memory>
#include <utility>

namespace {

// These are the compiled translation files in the application's resources. `texts()` installs one
// before it builds a window, and `translationFiles()` loads one without installing it. The English
// file is expected to report the language "en_US" and the other two an empty language.
const QString kEnglish = QStringLiteral(":/Resource/language_en.qm");
const QString kSimplified = QStringLiteral(":/Resource/language_zh.qm");
const QString kTraditional = QStringLiteral(":/Resource/language_tc.qm");

// All three progress bars share this one sheet. `styleSheets()` compares it only after
// `compact()`, so changes in spacing or line breaks pass and any other change fails.
const QString kProgressStyle = QStringLiteral(
    "QProgressBar{border:2px solid #222;border-radius:8px;background:rgb(200,200,200);text-align:center;"
    "color:black;font:bold 13px\"Consolas\";height:18px;}"
    "QProgressBar::chunk{border-radius:8px;"
    "background:QLinearGradient(x1:0,y1:1,x2:1,y2:0,stop:0 #0574ab,stop:1 #079eef);}");
// `uiVersion` and `lineEdit_ui` share this sheet. `firmwareVer` is written out on its own because
// its corner radius differs.
const QString kFieldStyle =
    QStringLiteral("background:rgb(80, 80, 80);border:1px solid black;border-radius:6px;color:white;");

// Style sheets compare without blanks and line breaks, which carry no meaning in them.
QString compact(QString sheet)
{
    // The pattern is static, so it is compiled once and reused for every data row.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The sheet is taken by value, so `remove()` changes only this copy. All whitespace goes, even
    // inside values: "rgb(50, 50, 50)" and "rgb(50,50,50)" compare equal, and "2px dashed" becomes
    // "2pxdashed".
    return sheet.remove(blanks);
}

// "1,0,2" for a box layout; "rows/columns" for a grid.
QString stretches(const QLayout *layout)
{
    // Builds a text that `layoutStretches()` compares as a whole. For a box layout it takes one
    // stretch per item in item order, because `count()` includes spacers and nested layouts. A box
    // with stretches 1, 0 and 2 gives "1,0,2", as `horizontalLayout` expects.
    QStringList parts;
    if (auto box = qobject_cast<const QBoxLayout *>(layout)) {
        for (int i = 0; i < box->count(); ++i)
            parts << QString::number(box->stretch(i));
        return parts.join(QLatin1Char(','));
    }
    // Any layout that is not a box layout is treated as a grid, so callers pass only box or grid
    // layouts. Every `layoutStretches_data` row names one of the two.
    auto grid = qobject_cast<const QGridLayout *>(layout);
    QStringList rows, columns;
    // Row stretches come first, then column stretches, split by '/'. A grid with three rows and
    // four columns, all of stretch 1, gives "1,1,1/1,1,1,1", as `gridLayout_11` expects. One row
    // of stretch 1 and one column of stretch 0 gives "1/0", as for `gridLayout_10`.
    for (int r = 0; r < grid->rowCount(); ++r)
        rows << QString::number(grid->rowStretch(r));
    for (int c = 0; c < grid->columnCount(); ++c)
        columns << QString::number(grid->columnStretch(c));
    return rows.join(QLatin1Char(',')) + QLatin1Char('/') + columns.join(QLatin1Char(','));
}

} // namespace

// A Qt Test class: `QTEST_MAIN` runs each private slot as a test in declaration order. A slot with
// a matching `_data` slot runs once per row of the table that `_data` fills. Most row tags are
// object names, which the tests read back through `currentDataTag()` instead of a column. One
// window, built in `initTestCase()`, serves every test except `texts()`, which builds its own
// under a translator.
class FormTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs `initTestCase()` once before the first test and `cleanupTestCase()` once after
    // the last. Every test that uses `m_window` relies on that order.
    void initTestCase();
    void cleanupTestCase();

    void objectClasses_data();
    void objectClasses();
    void initialState();
    void sizesAndFonts_data();
    void sizesAndFonts();
    void sizePolicies_data();
    void sizePolicies();
    void styleSheets_data();
    void styleSheets();
    void layoutStretches_data();
    void layoutStretches();
    void gridPositions_data();
    void gridPositions();
    void spacingAndMargins();
    void texts_data();
    void texts();
    void translationFiles_data();
    void translationFiles();
    void translationSourcesAreExactlyTheListedOnes_data();
    void translationSourcesAreExactlyTheListedOnes();

private:
    // `findChild` searches all descendants recursively for an object that both has this name and
    // is a `T`, and returns null if there is none. It never matches the window itself, so tests
    // whose rows may name the window check its object name first.
    template <typename T = QWidget> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QLatin1String(name));
    }

    // Built without a translator: the structure does not depend on the language.
    std::unique_ptr<MainWindow> m_window;
};

void FormTest::initTestCase()
{
    // Widgets need the application object that `QTEST_MAIN` creates before any test slot runs, so
    // the window is built here rather than at construction.
    m_window = std::make_unique<MainWindow>();
}

void FormTest::cleanupTestCase()
{
    // This destroys the window and all its child widgets once all tests have run, while the test
    // application still exists.
    m_window.reset();
}

// Each row tag is an object name. The column holds the class name that the object's meta-object
// must report exactly.
void FormTest::objectClasses_data()
{
    QTest::addColumn<QString>("className");
    const char *const rows[][2] = {
        {"MainWindow", "MainWindow"},
        {"centralwidget", "QWidget"},
        {"gridLayout", "QGridLayout"},
        {"stackedWidget", "QStackedWidget"},
        {"page", "QWidget"},
        {"gridLayout_6", "QGridLayout"},
        {"frame", "QFrame"},
        {"gridLayout_5", "QGridLayout"},
        {"horizontalLayout", "QHBoxLayout"},
        {"verticalLayout_5", "QVBoxLayout"},
        {"frame_ui", "QFrame"},
        {"gridLayout_2", "QGridLayout"},
        {"verticalLayout", "QVBoxLayout"},
        {"btn_downloadOnline", "customButton"},
        {"label", "QLabel"},
        {"comnum", "QFrame"},
        {"horizontalLayout_13", "QHBoxLayout"},
        {"btn_refreshCom_inline", "customButton"},
        {"comboBox", "QComboBox"},
        {"horizontalLayout_7", "QHBoxLayout"},
        {"label_6", "QLabel"},
        {"uiVersion", "QLabel"},
        {"horizontalLayout_4", "QHBoxLayout"},
        {"pushButton", "customButton"},
        {"pushButton_help1", "customButton"},
        {"progressBar_ui", "QProgressBar"},
        {"lineEdit_ui", "QLineEdit"},
        {"frame_dsp", "QFrame"},
        {"gridLayout_3", "QGridLayout"},
        {"verticalLayout_3", "QVBoxLayout"},
        {"label_2", "QLabel"},
        {"horizontalLayout_2", "QHBoxLayout"},
        {"pushButton_drive", "customButton"},
        {"pushButton1", "customButton"},
        {"pushButton_help2", "customButton"},
        {"frame_stc", "QFrame"},
        {"gridLayout_4", "QGridLayout"},
        {"verticalLayout_4", "QVBoxLayout"},
        {"label_3", "QLabel"},
        {"horizontalLayout_3", "QHBoxLayout"},
        {"pushButton2", "customButton"},
        {"pushButton_help3", "customButton"},
        {"progressBar_stc", "QProgressBar"},
        {"lineEdit_slider", "QLineEdit"},
        {"line", "QFrame"},
        {"verticalLayout_2", "QVBoxLayout"},
        {"label_4", "QLabel"},
        {"frame_pdf", "QFrame"},
        {"page_remoteFile", "QWidget"},
        {"gridLayout_12", "QGridLayout"},
        {"frame_4", "QFrame"},
        {"gridLayout_15", "QGridLayout"},
        {"gridLayout_11", "QGridLayout"},
        {"verticalLayout_8", "QVBoxLayout"},
        {"horizontalLayout_11", "QHBoxLayout"},
        {"label_8", "QLabel"},
        {"firmwareVer", "QLabel"},
        {"horizontalLayout_9", "QHBoxLayout"},
        {"progressBar_download", "QProgressBar"},
        {"horizontalLayout_12", "QHBoxLayout"},
        {"horizontalLayout_8", "QHBoxLayout"},
        {"btn_download", "customButton"},
        {"btn_extract", "customButton"},
        {"btn_go_to_upgrade", "customButton"},
        {"page_model", "QWidget"},
        {"gridLayout_10", "QGridLayout"},
        {"frame_5", "QFrame"},
        {"gridLayout_13", "QGridLayout"},
        {"gridLayout_9", "QGridLayout"},
        {"horizontalLayout_10", "QHBoxLayout"},
        {"label_10", "QLabel"},
        {"comboBox_model", "QComboBox"},
        {"btn_model", "customButton"},
        {"page_2", "QWidget"},
        {"gridLayout_7", "QGridLayout"},
        {"frame_2", "QFrame"},
        {"gridLayout_8", "QGridLayout"},
        {"verticalLayout_6", "QVBoxLayout"},
        {"horizontalLayout_6", "QHBoxLayout"},
        {"frame_3", "QFrame"},
        {"frame_dsp_help", "QFrame"},
        {"verticalLayout_7", "QVBoxLayout"},
        {"label_5", "QLabel"},
        {"listWidget_2", "m_listwidget"},
        {"horizontalLayout_5", "QHBoxLayout"},
        {"pushButton_2", "customButton"},
    };
    // The name is the tag itself, so `objectClasses()` reads it back with `currentDataTag()`.
    for (const auto &row : rows)
        QTest::newRow(row[0]) << QString::fromLatin1(row[1]);
}

void FormTest::objectClasses()
{
    QFETCH(QString, className);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // `findChild` does not match the object it is called on. A tag equal to the window's own
    // object name, such as "MainWindow", therefore resolves to the window, and every other tag is
    // looked up among its descendants.
    const QObject *object =
        name == m_window->objectName() ? m_window.get() : m_window->findChild<QObject *>(name);
    QVERIFY2(object, "no such object in the window");
    // `className()` gives the most derived class that declares `Q_OBJECT`. A widget of some
    // subclass of `QFrame` would therefore report that subclass's name and fail its row.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    // The form's own classes keep their Qt base, so the rest of the window can treat them as such.
    if (className == QLatin1String("customButton"))
        QVERIFY(object->inherits("QPushButton"));
    // Like the `customButton` check above, this demands a `QListWidget` base on top of the exact
    // class name.
    if (className == QLatin1String("m_listwidget"))
        QVERIFY(object->inherits("QListWidget"));
}

void FormTest::initialState()
{
    // The window is never shown in these tests, so this is the size it has right after
    // construction.
    QCOMPARE(m_window->size(), QSize(1024, 674));
    // With no name given, `findChild` matches any object of the type. Each of these three checks
    // therefore proves that no menu bar, tool bar or status bar exists anywhere in the window.
    QVERIFY(!m_window->findChild<QMenuBar *>());
    QVERIFY(!m_window->findChild<QToolBar *>());
    QVERIFY(!m_window->findChild<QStatusBar *>());

    auto stack = child<QStackedWidget>("stackedWidget");
    QVERIFY(stack);
    QStringList pages;
    // The page names are collected in stack index order. The comparison checks order as well as
    // membership.
    for (int i = 0; i < stack->count(); ++i)
        pages << stack->widget(i)->objectName();
    QCOMPARE(pages, QStringList({"page", "page_remoteFile", "page_model", "page_2"}));

    // `child()` defaults to `QWidget`, which is enough to read the enabled state. Both widgets
    // start disabled.
    QVERIFY(!child("btn_extract")->isEnabled());
    QVERIFY(!child("comboBox")->isEnabled());

    // `QVERIFY2` reports the name on failure, so a missing bar is identified. Each bar must start
    // at 0 with its text visible.
    for (const char *name : {"progressBar_ui", "progressBar_stc", "progressBar_download"}) {
        auto bar = child<QProgressBar>(name);
        QVERIFY2(bar, name);
        QCOMPARE(bar->value(), 0);
        QVERIFY(bar->isTextVisible());
    }
    // Of the three bars, only `progressBar_ui` has its alignment checked.
    QCOMPARE(child<QProgressBar>("progressBar_ui")->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(child<QLabel>("label_6")->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(child<QLineEdit>("lineEdit_ui")->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(child<QLineEdit>("lineEdit_slider")->alignment(), Qt::Alignment(Qt::AlignCenter));
    // Only the UI line edit is checked for an empty starting text.
    QCOMPARE(child<QLineEdit>("lineEdit_ui")->text(), QString());

    // `line` is the only frame expected to draw a sunken vertical line. Each frame in the loop
    // below must be a raised styled panel.
    auto line = child<QFrame>("line");
    QCOMPARE(line->frameShape(), QFrame::VLine);
    QCOMPARE(line->frameShadow(), QFrame::Sunken);
    for (const char *name : {"frame", "frame_ui", "comnum", "frame_dsp", "frame_stc", "frame_pdf", "frame_4",
                             "frame_5", "frame_2", "frame_3", "frame_dsp_help"}) {
        auto frame = child<QFrame>(name);
        QVERIFY2(frame, name);
        QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
        QCOMPARE(frame->frameShadow(), QFrame::Raised);
    }
}

// The minimum width is always expected to be 0 and the maximum width `QWIDGETSIZE_MAX`, so each
// row gives only heights and a point size.
void FormTest::sizesAndFonts_data()
{
    QTest::addColumn<int>("minHeight");
    QTest::addColumn<int>("maxHeight");
    QTest::addColumn<int>("pointSize"); // 0: the application font's size; -1: the style sheet sets the font

    // `QWIDGETSIZE_MAX` is the largest size a widget can have. Used as a maximum height, it means
    // the height is unbounded.
    const int none = QWIDGETSIZE_MAX;
    QTest::newRow("btn_downloadOnline") << 40 << 50 << 13;
    QTest::newRow("label") << 40 << none << 12;
    QTest::newRow("btn_refreshCom_inline") << 40 << 50 << 9;
    QTest::newRow("comboBox") << 40 << none << 0;
    QTest::newRow("label_6") << 40 << none << 12;
    QTest::newRow("uiVersion") << 40 << 50 << 0;
    QTest::newRow("pushButton_help1") << 40 << 50 << 11;
    QTest::newRow("progressBar_ui") << 40 << 50 << -1;
    QTest::newRow("lineEdit_ui") << 40 << 50 << 11;
    QTest::newRow("label_2") << 50 << 60 << 12;
    QTest::newRow("pushButton_drive") << 40 << 50 << 11;
    QTest::newRow("label_3") << 50 << none << 12;
    QTest::newRow("pushButton2") << 40 << 50 << 11;
    QTest::newRow("lineEdit_slider") << 40 << 50 << 0;
    QTest::newRow("label_4") << 0 << none << 13;
    QTest::newRow("label_8") << 0 << none << 12;
    QTest::newRow("firmwareVer") << 50 << 50 << 0;
    QTest::newRow("progressBar_download") << 50 << 50 << -1;
    QTest::newRow("btn_go_to_upgrade") << 50 << 50 << 0;
    QTest::newRow("label_10") << 0 << none << 14;
    QTest::newRow("comboBox_model") << 0 << none << 12;
    QTest::newRow("label_5") << 0 << none << 12;
    QTest::newRow("pushButton_2") << 60 << none << 0;
}

void FormTest::sizesAndFonts()
{
    QFETCH(int, minHeight);
    QFETCH(int, maxHeight);
    QFETCH(int, pointSize);
    const QWidget *widget = child(QTest::currentDataTag());
    QVERIFY(widget);
    // Both width and height are compared. A widget with a fixed or minimum width fails here even
    // if its heights match.
    QCOMPARE(widget->minimumSize(), QSize(0, minHeight));
    QCOMPARE(widget->maximumSize(), QSize(QWIDGETSIZE_MAX, maxHeight));

    // Rows with -1 stop after the size checks, and their fonts are not compared.
    if (pointSize < 0)
        return;
    // Only the point size differs from the default font.
    QFont expected = QApplication::font(widget);
    // `QApplication::font(widget)` is the default font for the widget's class. The expected font
    // is that font, with only the point size replaced when the row gives one. `QFont` equality
    // covers every property, so a changed family or weight fails too. For example, `label` must
    // equal the default label font at 12 points, while `comboBox` (0) must equal the default font
    // exactly.
    if (pointSize > 0)
        expected.setPointSize(pointSize);
    QCOMPARE(widget->font(), expected);
}

// Only these four widgets have their size policies checked.
void FormTest::sizePolicies_data()
{
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");
    QTest::newRow("btn_downloadOnline") << QSizePolicy::Minimum << QSizePolicy::Fixed;
    QTest::newRow("label_6") << QSizePolicy::Preferred << QSizePolicy::Fixed;
    QTest::newRow("progressBar_ui") << QSizePolicy::Expanding << QSizePolicy::Fixed;
    QTest::newRow("btn_model") << QSizePolicy::Minimum << QSizePolicy::Preferred;
}

// Only the two policy directions are compared. Stretch factors and height-for-width flags in the
// size policy are not checked.
void FormTest::sizePolicies()
{
    QFETCH(QSizePolicy::Policy, horizontal);
    QFETCH(QSizePolicy::Policy, vertical);
    const QWidget *widget = child(QTest::currentDataTag());
    QVERIFY(widget);
    QCOMPARE(widget->sizePolicy().horizontalPolicy(), horizontal);
    QCOMPARE(widget->sizePolicy().verticalPolicy(), vertical);
}

// Each tag names the object whose own style sheet is compared. The "MainWindow" row names the
// window itself.
void FormTest::styleSheets_data()
{
    QTest::addColumn<QString>("styleSheet");
    QTest::newRow("MainWindow") << QStringLiteral(
        "QMainWindow#MainWindow{background-color: rgb(50, 50, 50)}");
    QTest::newRow("centralwidget") << QStringLiteral(
        "QWidget#centralwidget{background-color: rgb(50, 50, 50)}");
    QTest::newRow("frame_ui") << QStringLiteral("QFrame#frame_ui { border: 2px dashed rgb(150,150,150); "
                                                "background: transparent; border-radius: 6px; }");
    QTest::newRow("frame_stc") << QStringLiteral("QFrame#frame_stc { border: 2px dashed rgb(150,150,150); "
                                                 "background: transparent; border-radius: 6px; }");
    QTest::newRow("label") << QStringLiteral("color: rgb(255, 255, 255);");
    QTest::newRow("uiVersion") << kFieldStyle;
    QTest::newRow("lineEdit_ui") << kFieldStyle;
    QTest::newRow("firmwareVer") << QStringLiteral(
        "background:rgb(80, 80, 80);border:1px solid black;border-radius:4px;color:white;");
    QTest::newRow("progressBar_ui") << kProgressStyle;
    QTest::newRow("progressBar_stc") << kProgressStyle;
    QTest::newRow("progressBar_download") << kProgressStyle;
    QTest::newRow("listWidget_2") << QStringLiteral(
        "#listWidget_2 { border: 1px solid rgb(150,150,150); border-radius: 6px; }");
}

void FormTest::styleSheets()
{
    QFETCH(QString, styleSheet);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // As in `objectClasses()`, the window's own name is matched first because `child()` searches
    // only descendants.
    const QWidget *widget = name == m_window->objectName() ? m_window.get() : child(QTest::currentDataTag());
    QVERIFY(widget);
    // Both sides are compacted. "QFrame#frame_ui { border: 2px dashed rgb(150,150,150); ..."
    // becomes "QFrame#frame_ui{border:2pxdashedrgb(150,150,150);...", so only spacing may differ.
    QCOMPARE(compact(widget->styleSheet()), compact(styleSheet));
}

// Each expected value is in the format `stretches()` builds: "1,0,2" for a box layout's items,
// "rows/columns" for a grid. `verticalLayout` has seven items, with stretches 2,1,2,1,2,1,3.
void FormTest::layoutStretches_data()
{
    QTest::addColumn<QString>("expected");
    QTest::newRow("horizontalLayout") << "1,0,2";
    QTest::newRow("verticalLayout") << "2,1,2,1,2,1,3";
    QTest::newRow("horizontalLayout_7") << "1,1";
    QTest::newRow("horizontalLayout_2") << "1,1,1";
    QTest::newRow("verticalLayout_2") << "3,30,1";
    QTest::newRow("horizontalLayout_11") << "2,10";
    QTest::newRow("horizontalLayout_9") << "2,10";
    QTest::newRow("horizontalLayout_12") << "2,10";
    QTest::newRow("gridLayout_11") << "1,1,1/1,1,1,1";
    QTest::newRow("gridLayout_10") << "1/0";
    QTest::newRow("gridLayout_9") << "4,1,4/1,4,1";
    QTest::newRow("horizontalLayout_10") << "1,3,1";
    QTest::newRow("verticalLayout_6") << "9,1";
    QTest::newRow("horizontalLayout_6") << "1,1";
    QTest::newRow("verticalLayout_7") << "1,20";
    QTest::newRow("horizontalLayout_5") << "3,2,3";
}

void FormTest::layoutStretches()
{
    QFETCH(QString, expected);
    // Layouts are `QObject`s in the window's object tree, so `findChild` finds them by name. Each
    // tag here names a box or grid layout, as `stretches()` requires.
    const QLayout *layout = m_window->findChild<QLayout *>(QLatin1String(QTest::currentDataTag()));
    QVERIFY(layout);
    QCOMPARE(stretches(layout), expected);
}

// The grid column names the grid layout to search. The tag names the item inside it, which may be
// a widget or a nested layout. For example, `verticalLayout_8` sits at row 1, column 1 of
// `gridLayout_11` and spans two columns.
void FormTest::gridPositions_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QList<int>>("position"); // row, column, row span, column span

    QTest::newRow("stackedWidget") << "gridLayout" << QList<int>{0, 0, 1, 1};
    QTest::newRow("verticalLayout") << "gridLayout_2" << QList<int>{1, 0, 1, 1};
    QTest::newRow("verticalLayout_4") << "gridLayout_4" << QList<int>{0, 0, 1, 1};
    QTest::newRow("frame_4") << "gridLayout_12" << QList<int>{0, 1, 1, 1};
    QTest::newRow("verticalLayout_8") << "gridLayout_11" << QList<int>{1, 1, 1, 2};
    QTest::newRow("horizontalLayout_10") << "gridLayout_9" << QList<int>{1, 1, 1, 1};
}

void FormTest::gridPositions()
{
    QFETCH(QString, grid);
    QFETCH(QList<int>, position);
    const auto layout = m_window->findChild<QGridLayout *>(grid);
    QVERIFY(layout);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // `index` stays -1 if no widget or layout has the name, or if `indexOf` does not find it among
    // the grid's items. Either way the check below fails.
    int index = -1;
    // The widget lookup comes first. A name shared by a widget and a layout resolves to the
    // widget.
    if (auto widget = m_window->findChild<QWidget *>(name))
        index = layout->indexOf(widget);
    else if (auto inner = m_window->findChild<QLayout *>(name))
        index = layout->indexOf(inner);
    QVERIFY2(index >= 0, "not an item of that grid");
    // `getItemPosition` fills the four slots in the order row, column, row span, column span, the
    // same order as the data column.
    QList<int> actual(4);
    layout->getItemPosition(index, &actual[0], &actual[1], &actual[2], &actual[3]);
    QCOMPARE(actual, position);
}

void FormTest::spacingAndMargins()
{
    // These four layouts must have exactly the listed spacing, 0 or 2.
    const std::pair<const char *, int> spacings[] = {
        {"verticalLayout_5", 0}, {"verticalLayout", 2}, {"horizontalLayout_13", 0}, {"verticalLayout_4", 2}};
    for (const auto &[name, spacing] : spacings) {
        const QLayout *layout = m_window->findChild<QLayout *>(QLatin1String(name));
        QVERIFY2(layout, name);
        QCOMPARE(layout->spacing(), spacing);
    }
    // `QMargins()` is all zero, so these four grids must place their contents flush against their
    // widget's edges.
    for (const char *name : {"gridLayout", "gridLayout_6", "gridLayout_10", "gridLayout_7"}) {
        const QLayout *layout = m_window->findChild<QLayout *>(QLatin1String(name));
        QVERIFY2(layout, name);
        QCOMPARE(layout->contentsMargins(), QMargins());
    }
}

// Every row builds a new window under the named translation. The tag's prefix names the language:
// "none", "en", "zh" or "tc".
void FormTest::texts_data()
{
    QTest::addColumn<QString>("translation"); // empty: no translator
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    // An empty translation path means `texts()` installs no translator.
    const QString none;
    // Without a translator the form shows its source texts, Chinese ones included.
    QTest::newRow("none: fader") << none << "pushButton2" << QStringLiteral("烧录推子");
    // "DownLoad" is also expected under the English file, because that file does not list this
    // source text and the source form shows.
    QTest::newRow("none: download") << none << "btn_download"
                                    << "DownLoad";
    QTest::newRow("none: UI label") << none << "label"
                                    << "Download  UI Program";
    // `uiVersion` starts with an empty text in every case.
    QTest::newRow("none: version") << none << "uiVersion"
                                   << "";

    // Under the English file, the button's Chinese source text is shown as "Burn-in Slider". The
    // English source list in `translationSourcesAreExactlyTheListedOnes_data` includes that
    // Chinese text.
    QTest::newRow("en: fader") << kEnglish << "pushButton2"
                               << "Burn-in Slider";
    QTest::newRow("en: download") << kEnglish << "btn_download"
                                  << "DownLoad";
    QTest::newRow("en: DSP label") << kEnglish << "label_2"
                                   << "Download  DSP Program";
    QTest::newRow("en: fader help") << kEnglish << "pushButton_help3"
                                    << "help";
    // "Ok" is not among the English file's sources, so the button keeps its source text.
    QTest::newRow("en: model") << kEnglish << "btn_model"
                               << "Ok";
    // Neither the English nor the Chinese source lists contain "Refresh COM". This button
    // therefore shows its source text under both the English and the Simplified file.
    QTest::newRow("en: refresh") << kEnglish << "btn_refreshCom_inline"
                                 << "Refresh COM";

    QTest::newRow("zh: download") << kSimplified << "btn_download" << QStringLiteral("下载");
    QTest::newRow("zh: fader") << kSimplified << "pushButton2" << QStringLiteral("烧录推子");
    QTest::newRow("zh: UI label") << kSimplified << "label" << QStringLiteral("烧录UI");
    QTest::newRow("zh: DSP label") << kSimplified << "label_2" << QStringLiteral("烧录DSP");
    QTest::newRow("zh: online") << kSimplified << "btn_downloadOnline" << QStringLiteral("在线下载");
    QTest::newRow("zh: UI version") << kSimplified << "label_6" << QStringLiteral("UI版本");
    QTest::newRow("zh: driver") << kSimplified << "pushButton_drive" << QStringLiteral("安装驱动程序");
    QTest::newRow("zh: fader help") << kSimplified << "pushButton_help3" << QStringLiteral("帮助");
    QTest::newRow("zh: extract") << kSimplified << "btn_extract" << QStringLiteral("解压");
    QTest::newRow("zh: model") << kSimplified << "label_10" << QStringLiteral("型号");
    QTest::newRow("zh: return") << kSimplified << "pushButton_2" << QStringLiteral("返回");
    QTest::newRow("zh: refresh") << kSimplified << "btn_refreshCom_inline"
                                 << "Refresh COM";

    QTest::newRow("tc: download") << kTraditional << "btn_download" << QStringLiteral("下載");
    QTest::newRow("tc: fader") << kTraditional << "pushButton2" << QStringLiteral("燒錄推子");
    QTest::newRow("tc: online") << kTraditional << "btn_downloadOnline" << QStringLiteral("線上下載");
    QTest::newRow("tc: fader section") << kTraditional << "label_3" << QStringLiteral("推子升級");
    QTest::newRow("tc: extract") << kTraditional << "btn_extract" << QStringLiteral("提取");
    QTest::newRow("tc: driver") << kTraditional << "pushButton_drive" << QStringLiteral("安裝驅動程式");
    QTest::newRow("tc: go") << kTraditional << "btn_go_to_upgrade" << QStringLiteral("前往更新");
}

void FormTest::texts()
{
    QFETCH(QString, translation);
    QFETCH(QString, objectName);
    QFETCH(QString, text);

    // The translator must be in place before the window builds its form; it removes itself when destroyed.
    QTranslator translator;
    if (!translation.isEmpty()) {
        // Both steps must succeed, or the row fails before any window is built.
        QVERIFY(translator.load(translation));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    // The window is declared after the translator, so it is destroyed first, while the translator
    // is still installed.
    const MainWindow window;
    const QObject *widget = window.findChild<QObject *>(objectName);
    QVERIFY(widget);
    // The text is read through the "text" property by name. Labels, buttons and line edits can
    // thus be checked without casting each one to its own class.
    QCOMPARE(widget->property("text").toString(), text);
}

// Each row looks one source text up in one compiled file, in the "MainWindow" context. It also
// checks the language the file reports.
void FormTest::translationFiles_data()
{
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected"); // empty: the file has no finished entry for it

    // The English file lists only a few texts; everything else falls back to the source.
    QTest::newRow("en: success") << kEnglish << "en_US"
                                 << "Download successful!!"
                                 << "Download successful!!";
    QTest::newRow("en: failed") << kEnglish << "en_US"
                                << "Download failed, please check if you have entered burn mode"
                                << "Download failed, please check if you have entered burn mode";
    // "Update" is a Chinese-file source that the English file does not list. `translate()`
    // therefore returns an empty string, which equals the empty expected value.
    QTest::newRow("en: unlisted") << kEnglish << "en_US"
                                  << "Update"
                                  << "";
    // In the English file, the window title's entry maps to the same text.
    QTest::newRow("en: title") << kEnglish << "en_US"
                               << "MainWindow"
                               << "MainWindow";

    // The Chinese files carry no language tag and leave the window title untranslated.
    QTest::newRow("zh: title") << kSimplified << ""
                               << "MainWindow"
                               << "";
    QTest::newRow("zh: select") << kSimplified << ""
                                << "Please select version!" << QStringLiteral("请选择版本");
    QTest::newRow("zh: file") << kSimplified << ""
                              << "File download failed!" << QStringLiteral("文件下载失败!");
    QTest::newRow("zh: ready") << kSimplified << ""
                               << "Device ready, start upgrading..."
                               << QStringLiteral("设备准备就绪，开始升级...");
    QTest::newRow("zh: success") << kSimplified << ""
                                 << "Download successful!!" << QStringLiteral("烧录成功！！");
    QTest::newRow("zh: device") << kSimplified << ""
                                << "Please check whether the device is connected. Devices before V1.0.7.10 "
                                   "need to enter burn mode manually"
                                << QStringLiteral(
                                       "请检查设备是否已连接。V1.0.7.10之前的设备需要手动进入烧录模式");

    QTest::newRow("tc: title") << kTraditional << ""
                               << "MainWindow"
                               << "";
    QTest::newRow("tc: select") << kTraditional << ""
                                << "Please select version!" << QStringLiteral("請選擇版本！");
    QTest::newRow("tc: file") << kTraditional << ""
                              << "File download failed!" << QStringLiteral("檔案下載失敗！");
    QTest::newRow("tc: network") << kTraditional << ""
                                 << "Please check the network status" << QStringLiteral("請檢查網絡狀態");
    // The rows from here on repeat texts that also appear in the source lists of
    // `translationSourcesAreExactlyTheListedOnes_data`. A changed wording must be changed in both
    // places as well as in the translation files.
    const QString burning =
        QStringLiteral("Firmware is being burned. Please download after the burn has finished.");
    QTest::newRow("en: burning") << kEnglish << "en_US" << burning << burning;
    QTest::newRow("zh: burning") << kSimplified << "" << burning
                                 << QStringLiteral("正在烧录固件，请在烧录结束后再下载。");
    QTest::newRow("tc: burning") << kTraditional << "" << burning
                                 << QStringLiteral("正在燒錄固件，請在燒錄結束後再下載。");
    const QString notPrivate =
        QStringLiteral("The working folder %1 is not private to you, so other users could "
                       "change the firmware in it. Firmware is not downloaded, unpacked or "
                       "burned there.");
    QTest::newRow("zh: not private") << kSimplified << "" << notPrivate
                                     << QStringLiteral(
                                            "工作文件夹 %1 不是您私有的，其他用户可能改动其中的固件。"
                                            "固件不会在此下载、解压或烧录。");
    QTest::newRow("tc: not private") << kTraditional << "" << notPrivate
                                     << QStringLiteral(
                                            "工作資料夾 %1 不是您私有的，其他使用者可能更改其中的韌體。"
                                            "韌體不會在此下載、解壓縮或燒錄。");
    const QString running =
        QStringLiteral("The update tool is already running. Please continue in its window.");
    QTest::newRow("zh: running") << kSimplified << "" << running
                                 << QStringLiteral("更新工具已在运行，请在其窗口中继续。");
    QTest::newRow("tc: running") << kTraditional << "" << running
                                 << QStringLiteral("更新工具已在執行，請在其視窗中繼續。");
    const QString closeRefused =
        QStringLiteral("A firmware burn is running. Please wait until it has ended before closing the window.");
    QTest::newRow("zh: close refused") << kSimplified << "" << closeRefused
                                       << QStringLiteral("正在烧录固件，请等待烧录结束后再关闭窗口。");
    QTest::newRow("tc: close refused") << kTraditional << "" << closeRefused
                                       << QStringLiteral("正在燒錄韌體，請等待燒錄結束後再關閉視窗。");
    const QString earlierBurn = QStringLiteral("A firmware burn that an earlier start of the update tool began is "
                                               "still running. Please start the update tool again once it has ended.");
    QTest::newRow("zh: earlier burn") << kSimplified << "" << earlierBurn
                                      << QStringLiteral("更新工具先前启动的固件烧录仍在进行，请在烧录结束后再启动更新工具。");
    QTest::newRow("tc: earlier burn") << kTraditional << "" << earlierBurn
                                      << QStringLiteral("更新工具先前啟動的韌體燒錄仍在進行，請在燒錄結束後再啟動更新工具。");
    const QString packageRuns =
        QStringLiteral("A program of the firmware package is still running. Please close it "
                       "first, then try again.");
    QTest::newRow("zh: package program runs")
        << kSimplified << "" << packageRuns
        << QStringLiteral("固件包中的程序仍在运行，请先将其关闭，然后再试。");
    QTest::newRow("tc: package program runs")
        << kTraditional << "" << packageRuns
        << QStringLiteral("韌體包中的程式仍在執行，請先將其關閉，然後再試。");
    const QString openGuide = QStringLiteral("Open in the PDF viewer");
    QTest::newRow("zh: open guide") << kSimplified << "" << openGuide << QStringLiteral("用PDF阅读器打开");
    QTest::newRow("tc: open guide") << kTraditional << "" << openGuide << QStringLiteral("用PDF閱讀器開啟");
    const QString notVerified = QStringLiteral("The firmware package could not be verified as the maker's own. "
                                               "It was not installed; please try again later.");
    QTest::newRow("zh: not verified") << kSimplified << "" << notVerified
                                      << QStringLiteral("无法验证此固件包来自厂家，未予安装；请稍后再试。");
    QTest::newRow("tc: not verified") << kTraditional << "" << notVerified
                                      << QStringLiteral("無法驗證此韌體包來自廠商，未予安裝；請稍後再試。");
    const QString older =
        QStringLiteral("The server offers an older release than the one already installed. It was not installed.");
    QTest::newRow("en: older release") << kEnglish << "en_US" << older << older;
    QTest::newRow("zh: older release") << kSimplified << "" << older
                                       << QStringLiteral("服务器提供的版本比已安装的版本旧，未予安装。");
    QTest::newRow("tc: older release") << kTraditional << "" << older
                                       << QStringLiteral("伺服器提供的版本比已安裝的版本舊，未予安裝。");
    // A release from a file: what is said of a file that is no release, and of a drop that comes too soon.
    const struct
    {
        // Each entry holds a source text and its expected Simplified and Traditional translations.
        const char *source;
        const char *simplified;
        const char *traditional;
    } releaseFile[] = {
        {"%1 is not a firmware release: a release file is named fw_<version>.7z.",
         "%1 不是固件包：固件包的文件名应为 fw_<版本>.7z。", "%1 不是韌體包：韌體包的檔名應為 fw_<版本>.7z。"},
        {"%1 is a folder. Please choose the firmware release file itself.", "%1 是文件夹，请选择固件包文件本身。",
         "%1 是資料夾，請選擇韌體包檔案本身。"},
        {"%1 could not be read as a firmware release.", "无法将 %1 作为固件包读取。", "無法將 %1 作為韌體包讀取。"},
        {"%1 is empty: it is not a firmware release.", "%1 是空文件，不是固件包。", "%1 是空檔案，不是韌體包。"},
        {"%1 is larger than any firmware release: it is not one.", "%1 比任何固件包都大，不是固件包。",
         "%1 比任何韌體包都大，不是韌體包。"},
        {"Please drop a single firmware release file.", "请只拖放一个固件包文件。", "請只拖放一個韌體包檔案。"},
        {"A firmware release is being downloaded. Please try again once it has finished.",
         "正在下载固件包，请在下载结束后再试。", "正在下載韌體包，請在下載結束後再試。"},
        {"The firmware release could not be copied into the working folder.", "无法将固件包复制到工作文件夹。",
         "無法將韌體包複製到工作資料夾。"},
        {"This firmware release is older than the one already installed. It was not installed.",
         "此固件包的版本比已安装的版本旧，未予安装。", "此韌體包的版本比已安裝的版本舊，未予安裝。"},
    };
    // Each of the nine entries adds three rows, so 27 in all. The English rows expect the source
    // unchanged.
    for (const auto &text : releaseFile) {
        // `fromUtf8` reads the narrow literals as UTF-8. The Chinese literals must therefore be
        // UTF-8 encoded for the comparison to hold.
        const QString source = QString::fromUtf8(text.source);
        // `addRow` formats the tag with "%s", so each tag carries the full source text after its
        // language prefix.
        QTest::addRow("en: %s", text.source) << kEnglish << "en_US" << source << source;
        QTest::addRow("zh: %s", text.source)
            << kSimplified << "" << source << QString::fromUtf8(text.simplified);
        QTest::addRow("tc: %s", text.source)
            << kTraditional << "" << source << QString::fromUtf8(text.traditional);
    }
    QTest::newRow("tc: missing exe") << kTraditional << ""
                                     << "The executable file does not exist!"
                                     << QStringLiteral("可執行文件不存在！");
}

// The file is loaded and queried directly, never installed, so it cannot affect any window.
void FormTest::translationFiles()
{
    QFETCH(QString, translation);
    QFETCH(QString, language);
    QFETCH(QString, source);
    QFETCH(QString, expected);

    QTranslator translator;
    QVERIFY(translator.load(translation));
    QCOMPARE(translator.language(), language);
    // `translate()` takes the source as a UTF-8 byte string in the "MainWindow" context, so an
    // entry filed under another context is not found. It returns an empty string when there is no
    // finished entry, which the data encodes as an empty expected value.
    QCOMPARE(translator.translate("MainWindow", source.toUtf8().constData()), expected);
}

// Each row pairs a translation source file with every source text it must contain, no more and no
// fewer. The Simplified and Traditional files must list the same sources.
void FormTest::translationSourcesAreExactlyTheListedOnes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("sources");

    const QString notVerified = QStringLiteral("The firmware package could not be verified as the maker's own. "
                                               "It was not installed; please try again later.");
    const QString older =
        QStringLiteral("The server offers an older release than the one already installed. It was not installed.");
    // The working folder's, the lock's, the running burn's and the running package program's texts, in
    // every file.
    const QStringList workingFolder{
        QStringLiteral("The working folder %1 is not private to you, so other users could change the firmware "
                       "in it. Firmware is not downloaded, unpacked or burned there."),
        QStringLiteral("The update tool is already running. Please continue in its window."),
        QStringLiteral("A firmware burn is running. Please wait until it has ended before closing the window."),
        QStringLiteral("A firmware burn that an earlier start of the update tool began is still running. Please "
                       "start the update tool again once it has ended."),
        QStringLiteral("A program of the firmware package is still running. Please close it first, then try "
                       "again.")};
    // The English file lists only these texts and the two shared lists added below. Everything
    // else is shown in its source form.
    const QStringList english{"Download  DSP Program", "Download  UI Program",
                              "Download failed, please check if you have entered burn mode",
                              "Download successful!!",
                              "Firmware is being burned. Please download after the burn has finished.",
                              "Help", "MainWindow", "Open in the PDF viewer", "Return", notVerified, older, "help",
                              QStringLiteral("烧录推子")};
    const QStringList chinese{
        "Device is ready. Starting upgrade...", "Device ready, start upgrading...", "DownLoad",
        "Download  DSP Program", "Download  UI Program",
        "Download failed, please check if you have entered burn mode", "Download online",
        "Download successful!!", "Error", "Extract", "Fader Upgrade", "File download failed!",
        "Firmware is being burned. Please download after the burn has finished.", "Go to update",
        "Help", "Install Driver", "MainWindow", "Model", "Not found firmware!", "Ok", "Open in the PDF viewer",
        notVerified, older,
        "Please check the network status",
        "Please check whether the device is connected. Devices before V1.0.7.10 need to enter burn mode "
        "manually",
        "Please select version!", "Return", "The executable file does not exist!", "UI Version", "Update",
        "Updating, please wait...", "Version", "Waiting device reply...", "Warning", "help",
        QStringLiteral("烧录推子")};
    const QStringList releaseFile{
        QStringLiteral("%1 is not a firmware release: a release file is named fw_<version>.7z."),
        QStringLiteral("%1 is a folder. Please choose the firmware release file itself."),
        QStringLiteral("%1 could not be read as a firmware release."),
        QStringLiteral("%1 is empty: it is not a firmware release."),
        QStringLiteral("%1 is larger than any firmware release: it is not one."),
        QStringLiteral("Please drop a single firmware release file."),
        QStringLiteral("A firmware release is being downloaded. Please try again once it has finished."),
        QStringLiteral("The firmware release could not be copied into the working folder."),
        QStringLiteral("This firmware release is older than the one already installed. It was not installed.")};
    // The three lists are joined, so a text missing from any of them, or one too many, fails the
    // row.
    QTest::newRow("en") << "language_en.ts" << english + workingFolder + releaseFile;
    QTest::newRow("zh") << "language_zh.ts" << chinese + workingFolder + releaseFile;
    QTest::newRow("tc") << "language_tc.ts" << chinese + workingFolder + releaseFile;
}

// Texts that a file does not list must fall back to their source form, so nothing else may creep in.
void FormTest::translationSourcesAreExactlyTheListedOnes()
{
    QFETCH(QString, file);
    QFETCH(QStringList, sources);

    // The translation sources are read from the source tree named by `UPDATER_SOURCE_DIR`. If that
    // variable is unset, the path becomes "/translations/…", the open fails, and the message shows
    // that path.
    QFile ts(qEnvironmentVariable("UPDATER_SOURCE_DIR") + "/translations/" + file);
    QVERIFY2(ts.open(QIODevice::ReadOnly), qPrintable(ts.fileName()));
    QStringList found;
    QXmlStreamReader xml(&ts);
    // Every start element is visited. `readElementText` reads up to the element's end, so the loop
    // continues after it.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Each `<name>` element is a context name and must be "MainWindow". This matches the
        // single context that `translationFiles()` queries.
        if (xml.name() == QLatin1String("name"))
            QCOMPARE(xml.readElementText(), QString("MainWindow"));
        else if (xml.name() == QLatin1String("source"))
            found << xml.readElementText();
    }
    // Malformed XML stops the loop with an error. Checking it here keeps a partly read file from
    // passing on the sources read so far.
    QVERIFY(!xml.hasError());
    // Both lists are sorted, so the order of entries in the file does not matter. Duplicates are
    // kept, so a source listed twice in the file fails unless the list also names it twice.
    found.sort();
    sources.sort();
    QCOMPARE(found, sources);
}

// `QTEST_MAIN` creates the application object and runs `FormTest`'s slots. The `.moc` include is
// needed because the `Q_OBJECT` class is defined in this source file.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
