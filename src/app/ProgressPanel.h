#pragma once

#include <QElapsedTimer>
#include <QFrame>

class QFontMetrics;
class QLabel;
class QProgressBar;

// The progress panel `pnlProgress` of the copy: hidden, 303 x 110, over the
// book list. The copy fills its labels and bar.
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

    // The path made to fit width pixels of the font: the leading folder after
    // the root gives way to "…", one folder at a time ("/…/c/file"); when only
    // "…" is left of the folders the root goes too ("…/file"), and last the
    // "…" ("file"). The file name itself is never cut.
    static QString ShortenPath(const QString &path, const QFontMetrics &metrics, int width);

    // The bar's accessible name follows lblZipFile (called by the two above).
    void nameBarAfterBook();

    QLabel *lblZipFile = nullptr;
    QLabel *lblFileName = nullptr;
    QProgressBar *pbarExtraction = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    static constexpr int MinStepMs = 250;
    QElapsedTimer m_lastStep;
};
