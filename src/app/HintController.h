#pragma once

#include <QObject>

class QWidget;

// Shows the tool-tips of one window's widgets: at most 450 pixels wide,
// longer hints wrap, and each hides after five seconds. A hint is always
// plain text: a card's mount point or a file name in it may look like markup,
// and is shown as written, never as a link.
class THintController : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxWidth = 450;
    static constexpr int HideAfterMsecs = 5000;

    explicit THintController(QWidget *window);

    // The text as the tool-tip shows it: the hint unchanged when Qt would
    // take it for plain text and it fits in MaxWidth, else rich text that
    // shows it escaped (held to MaxWidth when it would be wider).
    static QString formatHint(const QString &hint);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
};
