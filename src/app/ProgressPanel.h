#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QString>

class QFontMetrics;
class QLabel;
class QProgressBar;
class QTimer;

// The progress panel `pnlProgress` of the copy: hidden, 303 x 110, over the
// book list. The copy fills its labels and bar.
//
// What the panel shows changes at most four times a second: every change
// of a label's text, the bar's value or its name is an event that a screen
// reader must ask about, and a flood of them makes it fall behind and drop
// what it should say. So the setters only note what is to be shown; the
// panel shows it at once when nothing changed for MinStepMs, otherwise when
// that time is up, always the latest.
class TProgressPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TProgressPanel(QWidget *parent);

    // The bar for byte counts of any size: the position is kept within
    // 0..maximum and shown in whole percents.
    void setProgress(qint64 position, qint64 maximum);
    // lblFileName shows the path shortened to its width (ShortenPath).
    void setFileName(const QString &path);
    // lblZipFile: the zip file being copied, or the step of the run; the
    // bar's accessible name follows it.
    void setStep(const QString &text);
    // Shows what the setters noted, now.
    void showPending();

    // The path made to fit width pixels of the font: the leading folder after
    // the root gives way to "…", one folder at a time ("/…/c/file"); when only
    // "…" is left of the folders the root goes too ("…/file"), and last the
    // "…" ("file"). The file name itself is never cut.
    static QString ShortenPath(const QString &path, const QFontMetrics &metrics, int width);

    static constexpr int MinStepMs = 250;

    QLabel *lblZipFile = nullptr;
    QLabel *lblFileName = nullptr;
    QProgressBar *pbarExtraction = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void changed();
    void nameBarAfterStep();

    // What is to be shown.
    QString m_step;
    QString m_fileName;
    int m_percent = 0;
    bool m_empty = true; // a maximum of 0
    bool m_pending = false;

    QElapsedTimer m_lastShown;
    QTimer *m_timer = nullptr;
};
