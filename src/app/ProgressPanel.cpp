#include "app/ProgressPanel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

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
    QFont bold = lblZipFile->font();
    bold.setPixelSize(12);
    bold.setBold(true);
    lblZipFile->setFont(bold);
    lblZipFile->move(24, 24);

    lblFileName = new QLabel(this);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    QFont small = lblFileName->font();
    small.setPixelSize(11);
    lblFileName->setFont(small);
    lblFileName->setGeometry(24, 49, 257, 14);

    pbarExtraction = new QProgressBar(this);
    pbarExtraction->setObjectName(QStringLiteral("pbarExtraction"));
    pbarExtraction->setTextVisible(false);
    pbarExtraction->setGeometry(24, 65, 257, 18);
    pbarExtraction->setAccessibleName(QStringLiteral("Förlopp"));

    hide();
}

void TProgressPanel::setProgress(qint64 position, qint64 maximum)
{
    nameBarAfterBook();
    maximum = std::max<qint64>(maximum, 0);
    position = std::clamp<qint64>(position, 0, maximum);
    // A maximum of 0 would turn the bar into a busy indicator: show it empty.
    if (maximum == 0) {
        pbarExtraction->setRange(0, 1);
        pbarExtraction->setValue(0);
        return;
    }
    // Whole percents: the bar moves in steps of a few pixels, and a screen
    // reader gets at most a hundred value changes a run, not one per block
    // unpacked (which it could not keep up with).
    pbarExtraction->setRange(0, 100);
    const int percent = int(position * 100 / maximum);
    // A few steps a second are enough for the eye and keep a screen reader
    // from falling behind; the start and the end always show.
    if (percent != 0 && percent != 100 && m_lastStep.isValid() && m_lastStep.elapsed() < MinStepMs)
        return;
    m_lastStep.start();
    pbarExtraction->setValue(percent);
}

void TProgressPanel::nameBarAfterBook()
{
    // A screen reader names the bar by the book being copied ("Tömmer
    // minneskort" while the cards are emptied).
    const QString book = lblZipFile->text();
    if (!book.isEmpty() && pbarExtraction->accessibleName() != book)
        pbarExtraction->setAccessibleName(book);
}

void TProgressPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    nameBarAfterBook();
}

void TProgressPanel::setFileName(const QString &path)
{
    nameBarAfterBook();
    lblFileName->setText(ShortenPath(path, QFontMetrics(lblFileName->font()), lblFileName->width()));
}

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
