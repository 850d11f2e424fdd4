#pragma once

#include <QListWidget>

// A list widget that scrolls by dragging with the mouse; it frames the DSP guide on the DSP page.
class m_listwidget : public QListWidget
{
    Q_OBJECT

public:
    explicit m_listwidget(QWidget *parent = nullptr);
};
