#pragma once

#include <QObject>

class QWidget;

// Shows the tool-tips of one window's widgets: at most 450 pixels wide,
// longer hints wrap, and each hides after five seconds.
class THintController : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxWidth = 450;
    static constexpr int HideAfterMsecs = 5000;

    explicit THintController(QWidget *window);

    // The text as the tool-tip shows it: rich text held to MaxWidth when it
    // would be wider, else unchanged.
    static QString formatHint(const QString &hint);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
};
