#include "mainwindow.h"

#include "core/language.h"
#include "core/settings.h"
#include "guideviewer.h"
#include "startup.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Where the viewer module is missing: the guide's name and a button that opens it in the system's
// PDF viewer.
QWidget *newGuideLink(const QString &path)
{
    auto *link = new QWidget(nullptr);
    auto *layout = new QVBoxLayout(link);
    auto *name = new QLabel(QFileInfo(path).fileName(), link);
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255);"));
    auto *open = new QPushButton(MainWindow::tr("Open in the PDF viewer"), link);
    QObject::connect(open, &QPushButton::clicked, link, [path] {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            qWarning("No PDF viewer opened %s", qPrintable(path));
    });
    layout->addWidget(name);
    layout->addWidget(open);
    layout->addStretch();
    return link;
}

// A view of the guide of this kind, for either help area; its document belongs to the window.
QWidget *newGuideView(MainWindow *window, int kind)
{
    const QString path = QCoreApplication::applicationDirPath() +
                         MainWindow::helpDocumentName(contentBrand(), g_languageType, kind);
    GuideViewerFactory *viewer = guideViewerFactory();
    return viewer ? viewer->open(path, window) : newGuideLink(path);
}

} // namespace

QString MainWindow::helpDocumentName(const QString &brand, int languageType, int kind)
{
    return guidePath(brand, languageFromType(languageType), guideKindFromNumber(kind));
}

void MainWindow::showHelpDocument(int kind)
{
    showInHelpArea(ui->frame_pdf, newGuideView(this, kind));
}

void MainWindow::showDspHelpDocument(int kind)
{
    showInHelpArea(ui->listWidget_2, newGuideView(this, kind));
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
