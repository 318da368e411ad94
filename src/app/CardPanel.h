#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QMenu;
class TDestinationButton;
class TImageList;

namespace platform {
class RemovableDrives;
}

// The card list as the main window keeps it (FDestinationDrives): the root
// of every memory card (mount point with a trailing "/"), in ascending order,
// and one empty entry at the end, standing for all cards at once, when there
// are two or more. Empty when there is none or the drives cannot be listed
// ("Failure when getting removable drives" is logged then). Never throws.
QStringList FindAvailableRemovableDrives(platform::RemovableDrives *drives);

// What a rebuild of the card buttons needs from the main window.
struct TCardButtonSetup
{
    platform::RemovableDrives *drives = nullptr; // device names and sizes
    QMenu *cardMenu = nullptr;                   // popDestination
    const TImageList *images = nullptr;          // ilTools
    std::function<bool(TDestinationButton *sender, QObject *source)> dragOver;
    std::function<void(TDestinationButton *sender, QObject *source)> dragDrop;
    std::function<void(TDestinationButton *sender)> keyboardCopy; // Space/Enter on "Alla"
    QWidget *focusAfterLastCard = nullptr; // takes the focus from a card button when no button is left (grdBooks)
};

// The destination region `pnlDestination` at the bottom of the main window:
// one button per memory card from the left, "Alla" at the right when there
// are two or more cards, and the caption that asks for a card while there is
// none.
class TCardPanel : public QWidget
{
    Q_OBJECT

public:
    explicit TCardPanel(QWidget *parent);

    // Card buttons on the panel, "Alla" included (the start button needs
    // exactly one). Buttons taken off while still in use do not count.
    int buttonCount() const;
    QList<TDestinationButton *> buttons() const;
    // Frees every button on the panel (`doClearDestinations`); one whose
    // menu or drop is still running leaves the panel at once and is freed
    // when that ends.
    void clearButtons();
    void setCaptionVisible(bool visible);
    bool captionVisible() const;

    // Clears the panel and makes one button per entry of ADrives (the card
    // list above). Logs each step; a failure is logged as "Failed to
    // populate destinations" and the buttons made so far stay. Never throws.
    // A card button that had the keyboard focus hands it on before it goes:
    // to the new button of the same card, else to the button of the card
    // that followed it, else to the last button left, else to
    // setup.focusAfterLastCard.
    void populate(const QStringList &ADrives, const TCardButtonSetup &setup);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void addCardButton(TDestinationButton *button);
    void addAllCardsButton(TDestinationButton *button);
    void takeOff(TDestinationButton *button);
    static QWidget *focusHeirOf(const TDestinationButton *old, const QList<TDestinationButton *> &now,
                                QWidget *fallback);

    QLabel *m_caption = nullptr;
    QHBoxLayout *m_cards = nullptr;
    QHBoxLayout *m_right = nullptr;
};
