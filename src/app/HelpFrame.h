#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>

class QLabel;
class QPushButton;

// The help panel shown in the help callout: a short introduction, links to
// the online manual and the instruction video, and the support address.
class THelpFrame : public QWidget
{
    Q_OBJECT

public:
    using Opener = std::function<void(const QString &address)>;

    THelpFrame(const QString &manualAddress, const QString &videoAddress, const QString &supportEmail,
               Opener open, QWidget *parent = nullptr);

    QLabel *lblTitle = nullptr;
    QLabel *cxLabel1 = nullptr;
    QLabel *cxLabel2 = nullptr;
    QLabel *cxLabel3 = nullptr;
    QPushButton *lblOpenManual = nullptr;
    QPushButton *lblInstructionVideo = nullptr;
    QLabel *lblContact = nullptr;
    QLabel *lblEmail = nullptr;

public slots:
    void lblOpenManualClick();
    void lblInstructionVideoClick();

private:
    QString m_manual;
    QString m_video;
    Opener m_open;
};

// The callout `coHelp`: a small window that holds the help panel and closes
// when the user clicks outside it or presses Esc.
class THelpCallout : public QFrame
{
    Q_OBJECT

public:
    explicit THelpCallout(QWidget *parent);

    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    // Opens below the owner bounds (global coordinates), kept on the screen.
    void popup(const QRect &ownerBounds);
    // The button that opens and closes the callout (a click on it is its own).
    void setOwnerButton(QWidget *AButton) { m_owner = AButton; }

signals:
    void hidden();

protected:
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *m_content = nullptr;
    QPointer<QWidget> m_owner;
};
