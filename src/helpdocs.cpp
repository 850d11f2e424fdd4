#include "mainwindow.h"

#include "settings.h"
#include "startup.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLayoutItem>
#include <QPdfDocument>
#include <QPdfView>

namespace {

// A view of the guide of this kind, for either help area; it becomes the window's latest document and view.
QPdfView *newGuideView(MainWindow *window, int kind, QPointer<QPdfDocument> &document,
                       QPointer<QPdfView> &view)
{
    auto *newDocument = new QPdfDocument(window);
    auto *newView = new QPdfView(nullptr);
    document = newDocument;
    view = newView;
    // The window owns the document, but nothing uses it once its view is gone: release it then, so
    // that showing guides again and again does not pile documents up.
    QObject::connect(newView, &QObject::destroyed, newDocument, &QObject::deleteLater);

    const QString brand = currentBrand();
    // A missing or damaged file leaves the document empty; the view shows it all the same.
    newDocument->load(QCoreApplication::applicationDirPath() +
                      MainWindow::helpDocumentName(brand, g_languageType, kind));

    newView->setDocument(newDocument);
    newView->setPageMode(QPdfView::PageMode::MultiPage);
    newView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    return newView;
}

} // namespace

QString MainWindow::helpDocumentName(const QString &brand, int languageType, int kind)
{
    const QString guide = kind == 0 ? QStringLiteral("/doc/ui_") : QStringLiteral("/doc/dsp_");
    if (isFirstBrand(brand))
        return guide + QStringLiteral("vorta.pdf");
    const QString language = languageType == 1   ? QStringLiteral("zh")
                             : languageType == 2 ? QStringLiteral("tc")
                                                 : QStringLiteral("en");
    return guide + QStringLiteral("noLogo_") + language + QStringLiteral(".pdf");
}

void MainWindow::showHelpDocument(int kind)
{
    showInHelpArea(ui->frame_pdf, newGuideView(this, kind, m_pdfDocument, m_pdfView));
}

void MainWindow::showDspHelpDocument(int kind)
{
    showInHelpArea(ui->listWidget_2, newGuideView(this, kind, m_pdfDocument, m_pdfView));
}

void MainWindow::showInHelpArea(QWidget *area, QWidget *content)
{
    if (area->layout()) {
        clearLayout(area->layout());
    } else {
        auto *layout = new QGridLayout(area);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    area->layout()->addWidget(content);
}

void MainWindow::clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // A nested layout is its own item: this deletes it too.
        delete item;
    }
}
