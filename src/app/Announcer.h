#pragma once

#include <QStringList>
#include <QWidget>

// Says short outcomes ("Alla böcker har kopierats", a card put in or taken
// out) to a screen reader while the window has the focus. It is an invisible
// notification object of the window: each announcement gives it the text and
// shows it afresh, and screen readers speak a notification that appears.
// Announcements made in one turn of the event loop are spoken together.
class TAnnouncer : public QWidget
{
    Q_OBJECT

public:
    explicit TAnnouncer(QWidget *AWindow);

    // Speaks AText soon, when the window is the active one; while another
    // program is active the text is dropped (the desktop's notifications
    // speak for a window in the background).
    void announce(const QString &AText);

    // The text spoken last (empty until then).
    QString lastSpoken() const { return m_lastSpoken; }

signals:
    void spoken(const QString &AText);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void flush();

    static constexpr int WaitStepMs = 100;
    static constexpr int MaxWaits = 30;

    QStringList m_pending;
    int m_waits = 0;
    QString m_lastSpoken;
};
