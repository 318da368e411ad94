#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;

// The progress panel `pnlProgress` of the copy: hidden, 303 x 110, over the
// book list. The copy fills its labels and bar.
class TProgressPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TProgressPanel(QWidget *parent);

    QLabel *lblZipFile = nullptr;
    QLabel *lblFileName = nullptr;
    QProgressBar *pbarExtraction = nullptr;
};
