/*
 * A frameless, always-on-top white window, centred on its screen, shows a scaled splash image
 * under three lines of text and closes itself after five seconds or at any mouse press. The global
 * SplashForm points at the last constructed splash until that one is destroyed, so CloseSplashForm
 * can be called from anywhere and does nothing when none exists.
 */
#include "app/SplashForm.h"

#include "app/ImageList.h"
#include "app/ProgramNames.h"

#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

TSplashForm *SplashForm = nullptr;

void CloseSplashForm()
{
    if (SplashForm)
        SplashForm->close();
}

TSplashForm::TSplashForm(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("SplashForm"));
    setWindowTitle(AppTitle);
    setFixedSize(320, 550);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    InitAppResources();
    cxImage1 = new QLabel(this);
    cxImage1->setObjectName(QStringLiteral("cxImage1"));
    cxImage1->setPixmap(QIcon(QStringLiteral(":/splash.svg")).pixmap(size()));
    cxImage1->setScaledContents(true);
    cxImage1->setGeometry(rect());

    // Each label is placed 16 pixels from the left at its own top; made after the image, it lies
    // above it.
    auto addLabel = [this](const QString &text, int pixelSize, int top) {
        auto *label = new QLabel(text, this);
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        label->setFont(font);
        label->move(16, top);
        label->adjustSize();
    };
    addLabel(AppTitle, 17, 16);
    addLabel(QStringLiteral("Talböcker på minneskort med ett enda klick"), 12, 44);
    addLabel(QStringLiteral("Från Pardel AB"), 12, 64);

    tmrShut = new QTimer(this);
    tmrShut->setInterval(5000);
    connect(tmrShut, &QTimer::timeout, this, &TSplashForm::tmrShutTimer);
    tmrShut->start();

    // With the available area at 0,0 and 1920 by 1040: (959,519) minus (159,274) puts the corner
    // at (800,245).
    move(screen()->availableGeometry().center() - rect().center());
    SplashForm = this;
}

TSplashForm::~TSplashForm()
{
    // Cleared only if no newer splash has taken the pointer.
    if (SplashForm == this)
        SplashForm = nullptr;
}

void TSplashForm::tmrShutTimer()
{
    CloseSplashForm();
}

void TSplashForm::cxImage1Click()
{
    CloseSplashForm();
}

void TSplashForm::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    cxImage1Click();
}
