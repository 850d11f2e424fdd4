#pragma once

#include <QPushButton>

class QTimer;

// The push button of the whole window: dark grey, pointing-hand cursor, and corners whose radius
// follows the button's own size.
class customButton : public QPushButton
{
    Q_OBJECT

public:
    explicit customButton(QWidget *parent = nullptr);

    // Corner radius for a button of this size: half the height for wide buttons, a third otherwise.
    static int cornerRadius(int width, int height);
    static QString styleSheetFor(int radius);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle();

    QTimer *m_restyleTimer = nullptr;
};
