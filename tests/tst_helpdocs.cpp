/*
 * Tests for the help guides that MainWindow shows in its two help areas: the frame "frame_pdf",
 * filled by the two help buttons, and the list "listWidget_2", filled by showDspHelpDocument.
 * Before each test, init writes eight one-page PDFs into the program's doc folder, each titled
 * with its own file name, and sets brand VORTA and language 0. A test can then tell which file a
 * QPdfView holds from its title metadata. shownTitles first runs pending deferred deletions, so
 * views that have just been replaced are not counted. builtGuidesAndPicturesAreUsable instead
 * copies in the guides that the build renders.
 */
#include "mainwindow.h"
#include "core/settings.h"
#include "startup.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

// The help documents: which file a brand and language get, and what the two help areas show.
class tst_HelpDocs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    // First: the viewer module, once loaded, stays for the rest of the run.
    void withoutViewerModuleGuideOpensInSystemViewer();
    void helpButtonShowsGuideForBrandAndLanguage_data();
    void helpButtonShowsGuideForBrandAndLanguage();
    void everyDisplayReadsBrandAndFileAfresh();
    void secondHelpButtonReplacesFirstGuide();
    void helpAreasAreIndependent();
    void repeatedDisplaysDoNotPileUp();
    void unusableFileShowsEmptyView_data();
    void unusableFileShowsEmptyView();
    void builtGuidesAndPicturesAreUsable();

private:
    // The window looks for guides in this folder; withoutViewerModuleGuideOpensInSystemViewer
    // expects exactly docDir() + "/ui_vorta.pdf" to be handed to the desktop.
    static QString docDir() { return QCoreApplication::applicationDirPath() + "/doc"; }
    static void writeBrand(const QVariant &brand);
    static void writeStandIn(const QString &name);
    static QStringList shownTitles(QWidget *container);
    static void click(MainWindow &window, const char *button);
};

// Every guide name as a tiny PDF whose title is its own name, so a test can tell which file is shown.
void tst_HelpDocs::writeStandIn(const QString &name)
{
    // The painter is declared after the writer, so it is destroyed first; ending it finishes the
    // one-page document before the writer goes out of scope.
    QPdfWriter writer(docDir() + "/" + name);
    writer.setTitle(name);
    QPainter painter(&writer);
    painter.drawText(QPointF(200, 200), name);
}

void tst_HelpDocs::writeBrand(const QVariant &brand)
{
    // The file is removed first so that no key from an earlier test survives. An invalid brand
    // leaves company/name absent, which is the "no brand set" case; QSettings writes the file when
    // it is destroyed at the end of this function.
    QFile::remove(customizationConfigPath());
    QSettings settings(customizationConfigPath(), QSettings::IniFormat);
    if (brand.isValid())
        settings.setValue("company/name", brand);
}

// Titles of the documents in the views the container holds once pending deletions are done.
QStringList tst_HelpDocs::shownTitles(QWidget *container)
{
    // Replaced views still exist as children until their deferred deletion runs. Without this
    // flush, a replaced guide would appear next to the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList titles;
    for (QPdfView *view : container->findChildren<QPdfView *>()) {
        // A view without a document shows up as an entry of its own, so a comparison fails with a
        // readable list instead of crashing.
        titles << (view->document()
                       ? view->document()->metaData(QPdfDocument::MetaDataField::Title).toString()
                       : QStringLiteral("(no document)"));
    }
    return titles;
}

void tst_HelpDocs::click(MainWindow &window, const char *button)
{
    auto *widget = window.findChild<QPushButton *>(button);
    // A failed QVERIFY only leaves this helper; the test is already marked as failed, but the
    // caller's later lines still run.
    QVERIFY(widget);
    widget->click();
}

void tst_HelpDocs::init()
{
    // Clears files left by the previous test, such as the "edited" guide or a damaged file.
    QDir(docDir()).removeRecursively();
    QVERIFY(QDir().mkpath(docDir()));
    for (const char *name :
         {"ui_vorta.pdf", "dsp_vorta.pdf", "ui_noLogo_en.pdf", "dsp_noLogo_en.pdf", "ui_noLogo_zh.pdf",
          "dsp_noLogo_zh.pdf", "ui_noLogo_tc.pdf", "dsp_noLogo_tc.pdf"})
        writeStandIn(name);
    // With VORTA and language 0, the first help button shows ui_vorta.pdf, which several tests
    // take as their starting point.
    writeBrand("VORTA");
    g_languageType = 0;
}

void tst_HelpDocs::cleanup()
{
    QDir(docDir()).removeRecursively();
    // g_languageType is a global shared with the window, so a value set by one test would
    // otherwise carry over into the next.
    g_languageType = 0;
}

void tst_HelpDocs::helpButtonShowsGuideForBrandAndLanguage_data()
{
    QTest::addColumn<QVariant>("brand");
    QTest::addColumn<int>("language");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("shown");

    // From these rows, language 1 selects the zh files and 2 the tc files; pushButton_help1 asks
    // for the UI guide and pushButton_help2 for the DSP guide.
    QTest::newRow("KESTIN, traditional, UI help")
        << QVariant("KESTIN") << 2 << QByteArray("pushButton_help1") << "ui_noLogo_tc.pdf";
    QTest::newRow("KESTIN, simplified, DSP help")
        << QVariant("KESTIN") << 1 << QByteArray("pushButton_help2") << "dsp_noLogo_zh.pdf";
    QTest::newRow("lower-case vorta, English")
        << QVariant("vorta") << 0 << QByteArray("pushButton_help1") << "ui_noLogo_en.pdf";
    // VORTA has a single guide of each kind, so traditional Chinese still gets dsp_vorta.pdf.
    QTest::newRow("VORTA, traditional")
        << QVariant("VORTA") << 2 << QByteArray("pushButton_help2") << "dsp_vorta.pdf";
    // Start-up falls back to R-DRIFT, but the help documents take VORTA when the key is missing.
    QTest::newRow("no brand set") << QVariant() << 1 << QByteArray("pushButton_help1") << "ui_vorta.pdf";
}

// Records what the desktop was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Named "open" so that setUrlHandler can call it by that slot name with the requested URL.
    void open(const QUrl &url) { opened << url; }
};

void tst_HelpDocs::withoutViewerModuleGuideOpensInSystemViewer()
{
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    // With no library paths, the viewer module cannot be found, so the first display has to fall
    // back.
    QCoreApplication::setLibraryPaths({});
    UrlRecorder desktop;
    // Routes file URLs opened through QDesktopServices to the recorder, so no real viewer is
    // started.
    QDesktopServices::setUrlHandler("file", &desktop, "open");
    MainWindow window;
    auto *frame = window.findChild<QFrame *>("frame_pdf");

    click(window, "pushButton_help1");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The fallback puts no PDF view in the frame, only a label with the file name and a button
    // that opens the file.
    QVERIFY(!frame->findChild<QPdfView *>());
    QCOMPARE(frame->findChild<QLabel *>()->text(), QStringLiteral("ui_vorta.pdf"));
    frame->findChild<QPushButton *>()->click();
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(docDir() + "/ui_vorta.pdf")});
    // Removed so that the recorder, which is about to be destroyed, is not called for later file
    // URLs.
    QDesktopServices::unsetUrlHandler("file");

    // Found on a later display, the module shows the guide inside the window again.
    QCoreApplication::setLibraryPaths(libraryPaths);
    click(window, "pushButton_help1");
    QCOMPARE(shownTitles(frame), QStringList{"ui_vorta.pdf"});
    QVERIFY(!frame->findChild<QLabel *>());
}

void tst_HelpDocs::helpButtonShowsGuideForBrandAndLanguage()
{
    QFETCH(QVariant, brand);
    QFETCH(int, language);
    QFETCH(QByteArray, button);
    QFETCH(QString, shown);
    writeBrand(brand);
    g_languageType = language;
    MainWindow window;
    auto *frame = window.findChild<QFrame *>("frame_pdf");
    QVERIFY(shownTitles(frame).isEmpty());

    // The brand and language are both set before the window exists; this row only checks which
    // file is chosen.
    click(window, button.constData());

    QCOMPARE(shownTitles(frame), QStringList{shown});
    auto *view = frame->findChild<QPdfView *>();
    QCOMPARE(view->pageMode(), QPdfView::PageMode::MultiPage);
    QCOMPARE(view->zoomMode(), QPdfView::ZoomMode::FitToWidth);
    // Zero margins, so the guide fills the frame.
    QCOMPARE(frame->layout()->contentsMargins(), QMargins());
}

void tst_HelpDocs::everyDisplayReadsBrandAndFileAfresh()
{
    MainWindow window;
    auto *frame = window.findChild<QFrame *>("frame_pdf");
    click(window, "pushButton_help1");
    QCOMPARE(shownTitles(frame), QStringList{"ui_vorta.pdf"});

    writeBrand("KESTIN");
    click(window, "pushButton_help1");
    // The brand written after the window was built still takes effect, so it is read again on each
    // display.
    QCOMPARE(shownTitles(frame), QStringList{"ui_noLogo_en.pdf"});

    QVERIFY(QFile::remove(docDir() + "/ui_noLogo_en.pdf"));
    QPdfWriter writer(docDir() + "/ui_noLogo_en.pdf");
    writer.setTitle("edited");
    // The temporary painter ends at the semicolon, finishing the new file before the click. The
    // same file name now gives the title "edited", which shows that the file is loaded again
    // instead of being reused.
    QPainter(&writer).drawText(QPointF(200, 200), "edited");
    click(window, "pushButton_help1");
    QCOMPARE(shownTitles(frame), QStringList{"edited"});
}

void tst_HelpDocs::secondHelpButtonReplacesFirstGuide()
{
    MainWindow window;
    auto *frame = window.findChild<QFrame *>("frame_pdf");

    click(window, "pushButton_help1");
    click(window, "pushButton_help2");

    QCOMPARE(shownTitles(frame), QStringList{"dsp_vorta.pdf"});
    // One layout item shows that the first view was taken out of the layout, not merely hidden
    // beside the second.
    QCOMPARE(frame->layout()->count(), 1);
}

// Showing a guide on the DSP page must leave the one on the main page alone, and the other way round.
void tst_HelpDocs::helpAreasAreIndependent()
{
    writeBrand("KESTIN");
    g_languageType = 2;
    MainWindow window;
    auto *frame = window.findChild<QFrame *>("frame_pdf");
    auto *list = window.findChild<QListWidget *>("listWidget_2");

    window.showDspHelpDocument(1);
    click(window, "pushButton_help1");
    // Lets queued events run, so any late effect of one display on the other area would show up.
    QTest::qWait(0);

    QCOMPARE(shownTitles(list), QStringList{"dsp_noLogo_tc.pdf"});
    QCOMPARE(shownTitles(frame), QStringList{"ui_noLogo_tc.pdf"});
    // The document in the other area must still be loaded with its one page, not just present.
    QCOMPARE(list->findChild<QPdfView *>()->document()->pageCount(), 1);

    window.showDspHelpDocument(1);
    QTest::qWait(0);
    QCOMPARE(shownTitles(frame), QStringList{"ui_noLogo_tc.pdf"});
    QCOMPARE(frame->findChild<QPdfView *>()->document()->pageCount(), 1);
    QCOMPARE(shownTitles(list), QStringList{"dsp_noLogo_tc.pdf"});
}

void tst_HelpDocs::repeatedDisplaysDoNotPileUp()
{
    MainWindow window;
    auto *frame = window.findChild<QFrame *>("frame_pdf");
    for (int i = 0; i < 25; ++i) {
        // i = 0 is even and clicks help2 first; the loop makes 25 frame displays and 25 list
        // displays in all.
        click(window, i % 2 ? "pushButton_help1" : "pushButton_help2");
        window.showDspHelpDocument(1);
    }
    // One document for each help area; the replaced ones go when the event loop gets to them.
    QTRY_COMPARE(window.findChildren<QPdfDocument *>().size(), 2);
    QCOMPARE(frame->findChildren<QPdfView *>().size(), 1);
    QCOMPARE(window.findChild<QListWidget *>("listWidget_2")->findChildren<QPdfView *>().size(), 1);
}

void tst_HelpDocs::unusableFileShowsEmptyView_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no doc folder at all
    // An empty row means the doc folder is removed and nothing is written.
    QTest::newRow("no doc folder") << QByteArray();
    QTest::newRow("damaged file") << QByteArray("%PDF-1.4\nthis is not a document\n");
}

void tst_HelpDocs::unusableFileShowsEmptyView()
{
    QFETCH(QByteArray, content);
    QDir(docDir()).removeRecursively();
    if (!content.isEmpty()) {
        QVERIFY(QDir().mkpath(docDir()));
        QFile file(docDir() + "/ui_vorta.pdf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    MainWindow window;
    // Shown, so that any message box would appear among the top-level widgets checked below.
    window.show();
    auto *frame = window.findChild<QFrame *>("frame_pdf");

    click(window, "pushButton_help1");
    QTest::qWait(0);

    const auto views = frame->findChildren<QPdfView *>();
    QCOMPARE(views.size(), 1);
    QVERIFY(views.first()->document());
    // The view is kept with a document of zero pages instead of being left out.
    QCOMPARE(views.first()->document()->pageCount(), 0);
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QMessageBox *>(widget), "nothing is reported to the user");

    // The window carries on: the other guide can still be asked for.
    click(window, "pushButton_help2");
    QCOMPARE(shownTitles(frame).size(), 1);
}

// The guides the build renders load with pages, and the help pictures are compiled in.
void tst_HelpDocs::builtGuidesAndPicturesAreUsable()
{
    // The guides rendered by the build are taken from the folder named by UPDATER_BIN_DIR.
    const QDir built(qEnvironmentVariable("UPDATER_BIN_DIR") + "/doc");
    QDir(docDir()).removeRecursively();
    QVERIFY(QDir().mkpath(docDir()));
    for (const QString &name : built.entryList({"*.pdf"}, QDir::Files))
        QVERIFY(QFile::copy(built.filePath(name), docDir() + "/" + name));

    QSet<QString> names;
    for (const char *brand : {"VORTA", "KESTIN"}) {
        for (int language : {0, 1, 2}) {
            for (int kind : {0, 1})
                names.insert(MainWindow::helpDocumentName(brand, language, kind));
        }
    }
    QCOMPARE(names.size(), 8);
    for (const QString &name : std::as_const(names)) {
        QPdfDocument document;
        // The names are appended directly to the program's folder, as in the paths that guidePath
        // returns.
        QCOMPARE(document.load(QCoreApplication::applicationDirPath() + name), QPdfDocument::Error::None);
        QVERIFY2(document.pageCount() > 0, qPrintable(name));
        QVERIFY2(!document.metaData(QPdfDocument::MetaDataField::Title).toString().isEmpty(),
                 qPrintable(name));
    }

    writeBrand("KESTIN");
    g_languageType = 1;
    MainWindow window;
    // KESTIN, language 1 and the DSP button select dsp_noLogo_zh.pdf from the built set.
    click(window, "pushButton_help2");
    QVERIFY(window.findChild<QFrame *>("frame_pdf")->findChild<QPdfView *>()->document()->pageCount() > 0);

    for (const char *picture : {":/new/pic/DSP_en.png", ":/new/pic/DSP_zh.png"}) {
        // The pictures come from the compiled-in resources, not from files beside the program.
        QVERIFY2(QFile::exists(picture), picture);
        const QImage image(picture);
        QVERIFY2(!image.isNull(), picture);
        QVERIFY(image.height() > image.width()); // a page, not a banner
    }
}

// QTEST_MAIN creates a full application object, which the widget windows need.
QTEST_MAIN(tst_HelpDocs)
#include "tst_helpdocs.moc"
