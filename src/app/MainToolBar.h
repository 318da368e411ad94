#pragma once

#include <QWidget>

class QComboBox;
class QMenu;
class QToolButton;
class TImageList;
class TMainActions;

// The tool bar `pnlTop` of the main window: caption-less tool buttons over
// the window's actions, the quick-link drop-down, the bucket combo and, at
// the far right, the help toggle inside `pnlHelpButton`.
class TMainToolBar : public QWidget
{
    Q_OBJECT

public:
    TMainToolBar(TMainActions &actions, QMenu *popURLs, QWidget *parent);

    QToolButton *btnGo = nullptr;
    QToolButton *btnSelectAll = nullptr;
    QToolButton *btnUnselectAll = nullptr;
    QToolButton *btnOpenDownloadFolder = nullptr;
    QToolButton *btnDelete = nullptr;
    QToolButton *btnURLs = nullptr;
    QComboBox *edBucket = nullptr;
    QToolButton *btnSettings = nullptr;
    QWidget *pnlHelpButton = nullptr;
    QToolButton *btnHelp = nullptr;

    // The tool buttons placed directly on the bar, left to right (not the help button).
    QList<QToolButton *> toolButtons() const { return m_buttons; }

    // New icon size: every button on the bar becomes square, the drop-down
    // one 50 pixels wider; the help button keeps its width.
    void applyIconSize(const TImageList &images, qreal devicePixelRatio, int scalePercent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *addButton(QAction *action, const QString &name);
    void describe(QToolButton *button);

    QList<QToolButton *> m_buttons;
};
