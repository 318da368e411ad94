/*
 * Filters tool-tip events for the whole application but answers only those of widgets inside one
 * window, showing the widget's hint through formatHint() with a fixed timeout; every other event
 * passes on.
 */
#include "app/HintController.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

THintController::THintController(QWidget *window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("cxHintStyleController1"));
    qApp->installEventFilter(this);
}

QString THintController::formatHint(const QString &hint)
{
    if (hint.isEmpty())
        return hint;
    const QFontMetrics metrics(QToolTip::font());
    // Measured in the tool-tip font. Example: a 200 px hint without markup is returned as is; one
    // that looks like markup is escaped by convertFromPlainText; a 600 px hint goes escaped into a
    // 450 px table.
    if (metrics.horizontalAdvance(hint) <= MaxWidth) {
        if (!Qt::mightBeRichText(hint))
            return hint;
        return Qt::convertFromPlainText(hint, Qt::WhiteSpaceNormal);
    }
    // Qt's rich text knows no max-width; a table of fixed width wraps the text.
    return QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>").arg(MaxWidth).arg(hint.toHtmlEscaped());
}

bool THintController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    bool ours = false;
    // Walks up the parents, so widgets of other windows keep Qt's default tool-tip.
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == m_window) {
            ours = true;
            break;
        }
    }
    if (!ours)
        return false;
    const QString hint = widget->toolTip();
    // An empty hint is left to Qt's normal handling.
    if (hint.isEmpty())
        return false;
    const auto *help = static_cast<QHelpEvent *>(event);
    // Passing widget->rect() hides the tip as soon as the mouse leaves the widget.
    QToolTip::showText(help->globalPos(), formatHint(hint), widget, widget->rect(), HideAfterMsecs);
    return true;
}
