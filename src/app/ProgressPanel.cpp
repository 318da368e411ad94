/*
 * Builds the copy progress panel and throttles its updates. Each setter stores its value, returns
 * early if nothing changed, and calls changed, which shows at once through showPending or arms a
 * single-shot timer. showPending copies the stored state into the widgets, touching a label only
 * when its text differs. ShortenPath fits the path to lblFileName's width.
 */
#include "app/ProgressPanel.h"

#include "app/VisibleText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

TProgressPanel::TProgressPanel(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlProgress"));
    setAccessibleName(QStringLiteral("Kopierar böcker"));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setGeometry(256, 203, 303, 110);

    lblZipFile = new QLabel(this);
    lblZipFile->setObjectName(QStringLiteral("lblZipFile"));
    // Zip names and paths come from outside: never markup.
    lblZipFile->setTextFormat(Qt::PlainText);
    QFont bold = lblZipFile->font();
    bold.setPixelSize(12);
    bold.setBold(true);
    lblZipFile->setFont(bold);
    lblZipFile->move(24, 24);

    lblFileName = new QLabel(this);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    lblFileName->setTextFormat(Qt::PlainText);
    QFont small = lblFileName->font();
    small.setPixelSize(11);
    lblFileName->setFont(small);
    // This fixed 257-pixel width is what ShortenPath fits the path to.
    lblFileName->setGeometry(24, 49, 257, 14);

    pbarExtraction = new QProgressBar(this);
    pbarExtraction->setObjectName(QStringLiteral("pbarExtraction"));
    pbarExtraction->setTextVisible(false);
    pbarExtraction->setGeometry(24, 65, 257, 18);
    pbarExtraction->setAccessibleName(QStringLiteral("Förlopp"));

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // Never before the time is up, as a coarse timer may be.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &TProgressPanel::showPending);

    hide();
}

void TProgressPanel::setProgress(qint64 position, qint64 maximum)
{
    maximum = std::max<qint64>(maximum, 0);
    // Example: a position of 150 out of 100 counts as 100, and a negative maximum as 0.
    position = std::clamp<qint64>(position, 0, maximum);
    // A maximum of 0 would turn the bar into a busy indicator: show it empty.
    const bool empty = maximum == 0;
    // Whole percents: the bar moves in steps of a few pixels.
    const int percent = empty ? 0 : int(position * 100 / maximum);
    // Progress within one whole percent, such as 5000 to 5900 bytes of 100000, is no change and
    // shows nothing new.
    if (percent == m_percent && empty == m_empty)
        return;
    m_percent = percent;
    m_empty = empty;
    changed();
}

void TProgressPanel::setFileName(const QString &path)
{
    if (path == m_fileName)
        return;
    m_fileName = path;
    changed();
}

void TProgressPanel::setStep(const QString &text)
{
    if (text == m_step)
        return;
    m_step = text;
    changed();
}

// Example: if nothing was shown yet, or the last showing was 300 ms ago, it shows now; if it was
// 100 ms ago, the timer fires in 150 ms. Changes while the timer runs do not restart it.
void TProgressPanel::changed()
{
    m_pending = true;
    if (!m_lastShown.isValid() || m_lastShown.elapsed() >= MinStepMs)
        return showPending();
    if (!m_timer->isActive())
        m_timer->start(int(std::max<qint64>(MinStepMs - m_lastShown.elapsed(), 0)));
}

void TProgressPanel::showPending()
{
    // Stopping the timer lets a direct call cancel a pending timeout, and restarting m_lastShown
    // makes the next change count from now.
    m_timer->stop();
    m_pending = false;
    m_lastShown.start();
    // The zip file's name and the paths on the card are the outside's.
    const QString step = VisibleText(m_step);
    if (lblZipFile->text() != step) {
        lblZipFile->setText(step);
        // The label was only moved, never given a width, so it is resized to fit its new text.
        lblZipFile->adjustSize();
    }
    const QString shortened =
        ShortenPath(VisibleText(m_fileName), QFontMetrics(lblFileName->font()), lblFileName->width());
    if (lblFileName->text() != shortened)
        lblFileName->setText(shortened);
    nameBarAfterStep();
    // m_percent is 0 whenever m_empty is set, so the 0..1 range keeps the bar at its start.
    pbarExtraction->setRange(0, m_empty ? 1 : 100);
    pbarExtraction->setValue(m_percent);
}

void TProgressPanel::nameBarAfterStep()
{
    // A screen reader names the bar by the book being copied ("Tömmer
    // minneskort" while the cards are emptied).
    const QString step = lblZipFile->text();
    // An empty step leaves the bar's earlier name in place.
    if (!step.isEmpty() && pbarExtraction->accessibleName() != step)
        pbarExtraction->setAccessibleName(step);
}

void TProgressPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    nameBarAfterStep();
}

// Example: if '/a/b/c/file' is too wide, it tries '/…/b/c/file', '/…/c/file' and '/…/file', then
// '…/file', and last returns 'file' whether or not it fits. A path with no '/' comes back whole
// even when it is too wide.
QString TProgressPanel::ShortenPath(const QString &path, const QFontMetrics &metrics, int width)
{
    const QChar sep = QLatin1Char('/');
    const QString dots = QStringLiteral("\u2026");
    const auto fits = [&](const QString &text) { return metrics.horizontalAdvance(text) <= width; };
    if (fits(path))
        return path;
    const qsizetype lastSep = path.lastIndexOf(sep);
    if (lastSep < 0)
        return path;
    const QString fileName = path.mid(lastSep + 1);
    QString root;
    QString folders = path.left(lastSep);
    if (folders.startsWith(sep)) {
        root = sep;
        folders = folders.mid(1);
    }
    // Empty parts from doubled slashes are dropped, so they vanish from every shortened form.
    QStringList parts = folders.split(sep, Qt::SkipEmptyParts);
    while (!parts.isEmpty()) {
        parts.removeFirst();
        QStringList shown{dots};
        shown.append(parts);
        const QString candidate = root + shown.join(sep) + sep + fileName;
        if (fits(candidate))
            return candidate;
    }
    const QString withoutRoot = dots + sep + fileName;
    if (fits(withoutRoot))
        return withoutRoot;
    return fileName;
}
