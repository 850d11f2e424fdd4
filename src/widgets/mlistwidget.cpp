/*
 * Sets up a list that scrolls pixel by pixel as the left mouse button drags it, with no horizontal
 * scroll bar.
 */
#include "widgets/mlistwidget.h"

#include <QScroller>

m_listwidget::m_listwidget(QWidget *parent) : QListWidget(parent)
{
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QScroller::grabGesture(this, QScroller::LeftMouseButtonGesture);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAttribute(Qt::WA_AcceptTouchEvents, true);
}
