#include "widgets/custombutton.h"

#include <QTimer>

customButton::customButton(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    restyle();
}

int customButton::cornerRadius(int width, int height)
{
    const float ratio = float(double(width) / double(height));
    const int divisor = 2.5f > ratio ? 3 : 2;
    return height / divisor - 1;
}

QString customButton::styleSheetFor(int radius)
{
    return QStringLiteral("QPushButton{ background-color: rgb(90, 90, 90);border:1px solid "
                          "rgb(180,180,180);border-radius:%1px;color:rgb(210,210,210); }")
        .arg(radius);
}

void customButton::resizeEvent(QResizeEvent *)
{
    // Restyling inside the resize would rebuild the style sheet for every step of a drag; one
    // restyle shortly after the last resize of a burst is enough.
    if (!m_restyleTimer) {
        m_restyleTimer = new QTimer(this);
        m_restyleTimer->setInterval(1);
        m_restyleTimer->setSingleShot(true);
        connect(m_restyleTimer, &QTimer::timeout, this, &customButton::restyle);
    }
    m_restyleTimer->start(1);
}

void customButton::restyle()
{
    setStyleSheet(styleSheetFor(cornerRadius(width(), height())));
    update();
}
