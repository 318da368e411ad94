#pragma once

#include <QWidget>

class QLabel;
class QTimer;

// The splash window: made by the program after the main window and never
// shown. Its timer closes (hides) it every five seconds, as a click on its
// picture does.
class TSplashForm : public QWidget
{
    Q_OBJECT

public:
    explicit TSplashForm(QWidget *parent = nullptr);
    ~TSplashForm() override;

    QTimer *tmrShut = nullptr;
    QLabel *cxImage1 = nullptr;

public slots:
    void tmrShutTimer();
    void cxImage1Click();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// The splash window the program made, or null before it exists and after it is gone.
extern TSplashForm *SplashForm;

// Closes (hides) the splash window when there is one.
void CloseSplashForm();
