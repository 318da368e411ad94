#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

// The destination region `pnlDestination` at the bottom of the main window:
// one button per memory card, and the caption that asks for a card while
// there is none.
//
// The main window calls only the members below. Card detection, the card
// buttons and their menu fill in the stubs.
class TCardPanel : public QWidget
{
    Q_OBJECT

public:
    explicit TCardPanel(QWidget *parent);

    // Card buttons on the panel (the start button needs exactly one).
    int buttonCount() const;
    // Frees every card button (`doClearDestinations`).
    void clearButtons();
    void setCaptionVisible(bool visible);
    bool captionVisible() const;

    // Where the card buttons go, left to right.
    QHBoxLayout *buttonRow() const { return m_row; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_caption = nullptr;
    QHBoxLayout *m_row = nullptr;
};
