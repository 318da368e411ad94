#include "app/ProgressPanel.h"

#include <QLabel>
#include <QProgressBar>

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
