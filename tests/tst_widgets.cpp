/*
 * Checks customButton's corner radius and its restyling after resizes, and m_listwidget's
 * scrolling setup. A resize does not restyle the button at once; the sheet is rebuilt for the new
 * radius some time later. So the tests wait with QTRY_COMPARE, and count StyleChange events
 * through StyleChangeCounter to see a burst of resizes folded into a single restyle.
 */
#include "widgets/custombutton.h"
#include "widgets/mlistwidget.h"

#include <QScrollBar>
#include <QScroller>
#include <QtTest>

// Counts style sheet changes: each restyle sets the sheet once.
struct StyleChangeCounter : QObject
{
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // Returning false lets every event still reach the button; the filter only watches.
        return false;
    }
};

class tst_Widgets : public QObject
{
    Q_OBJECT

private slots:
    void radius_data();
    void radius();
    void restyleFollowsTheLastResize();
    void burstOfResizesRestylesOnce();
    void listWidgetScrollsVerticallyOnly();
};

void tst_Widgets::radius_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("radius");
    // The cases pin the rule: 300 by 40 and exactly 2.5 to one both give 19, one less than half
    // the height; 99 by 40 falls to 12; heights of 0 or 1 give -1.
    QTest::newRow("wide pill") << 300 << 40 << 19;
    QTest::newRow("squarish") << 80 << 40 << 12;
    QTest::newRow("ratio exactly 2.5") << 100 << 40 << 19;
    QTest::newRow("just under 2.5") << 99 << 40 << 12;
    QTest::newRow("odd height") << 200 << 45 << 21;
    QTest::newRow("height 1") << 80 << 1 << -1;
    QTest::newRow("height 0") << 80 << 0 << -1;
    QTest::newRow("empty") << 0 << 0 << -1;
}

void tst_Widgets::radius()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, radius);
    QCOMPARE(customButton::cornerRadius(width, height), radius);
}

void tst_Widgets::restyleFollowsTheLastResize()
{
    customButton button;
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(button.styleSheet().startsWith("QPushButton{ background-color: rgb(90, 90, 90);"));

    button.resize(300, 40);
    // Set after the resize but before showing: the restyle still to come must replace it with the
    // sheet for 19.
    button.setStyleSheet("QPushButton{ color: red; }");
    button.show();
    QTRY_COMPARE(button.styleSheet(), customButton::styleSheetFor(19));
    QCOMPARE(button.styleSheet(), QString("QPushButton{ background-color: rgb(90, 90, 90);border:1px solid "
                                          "rgb(180,180,180);border-radius:19px;color:rgb(210,210,210); }"));

    // A style sheet set by hand is undone by the next resize.
    button.setStyleSheet("QPushButton{ color: red; }");
    button.resize(80, 40);
    QTRY_COMPARE(button.styleSheet(), customButton::styleSheetFor(12));
}

void tst_Widgets::burstOfResizesRestylesOnce()
{
    customButton button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // Lets any restyle brought by showing pass before the counter is installed, so only the burst
    // is counted.
    QTest::qWait(20);

    StyleChangeCounter counter;
    button.installEventFilter(&counter);
    for (int width = 100; width < 400; width += 10)
        button.resize(width, 40);
    // The thirty resizes change nothing on the spot.
    QCOMPARE(counter.count, 0);
    QTRY_COMPARE(button.styleSheet(), customButton::styleSheetFor(19));
    // Gives a second, late restyle time to appear before the count of one is checked.
    QTest::qWait(20);
    QCOMPARE(counter.count, 1);
}

void tst_Widgets::listWidgetScrollsVerticallyOnly()
{
    m_listwidget list;
    QCOMPARE(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(list.verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    QVERIFY(QScroller::hasScroller(&list));
    QVERIFY(list.testAttribute(Qt::WA_AcceptTouchEvents));

    for (int i = 0; i < 50; ++i)
        list.addItem(QString(200, QLatin1Char('x')));
    list.resize(100, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QVERIFY(!list.horizontalScrollBar()->isVisible());
}

QTEST_MAIN(tst_Widgets)
#include "tst_widgets.moc"
