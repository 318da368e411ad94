#pragma once

#include <QPointer>
#include <QStringList>
#include <QToolButton>

#include <functional>

class QMenu;
class TImageList;

// A button on the card panel: one memory card, or "Alla" for every card at
// once. A card button opens the card menu; every button takes books dragged
// from the book list; Space or Enter on "Alla" copies to every card.
//
// A button may be asked to go (the card timer rebuilds the panel) while its
// own menu is open or while one of its handlers runs. It then only leaves the
// panel and is freed once that use has ended.
class TDestinationButton : public QToolButton
{
    Q_OBJECT

public:
    // The panel is the parent; ADrive names the button ("driveButton_" +
    // ADrive, the block device such as "sdb1"). An empty ADrive makes the
    // all-cards button ("driveButton__all" is never a device name).
    TDestinationButton(QWidget *AParent, const QString &ADrive, const TImageList *AImageList);
    ~TDestinationButton() override;

    static constexpr int ImageIndex = 8;

    // The card roots the button stands for: one for a card button, all of
    // them for "Alla". Mount points may hold blanks and commas, so the roots
    // are carried as a list and never joined and split again.
    const QStringList &Paths() const { return FPaths; }
    void setPaths(const QStringList &APaths);
    // The roots joined with ", ", as the button shows them.
    QString Path() const { return FPaths.join(QStringLiteral(", ")); }
    void setPath(const QString &APath) { setPaths({APath}); }

    bool isAllCardsButton() const { return m_allCards; }

    // The caption as written, also the accessible name: an "&" in a mount
    // point is shown, not taken for a mnemonic.
    void setCaption(const QString &ACaption);

    // The card menu, opened by the arrow, a click, Space/Enter or the context
    // menu key. While it is open the menu remembers this button.
    void setCardMenu(QMenu *menu);
    // The button whose card menu is open right now, if any.
    static TDestinationButton *menuOwner(const QMenu *menu);

    // Whether a drag may drop here, and the drop itself (the main window's
    // drag handlers). The drop gets this button, its roots already copied.
    std::function<bool(TDestinationButton *sender, QObject *source)> onDragOver;
    std::function<void(TDestinationButton *sender, QObject *source)> onDragDrop;
    // Space or Enter on "Alla": the copy to every card, as a drop starts it.
    std::function<void(TDestinationButton *sender)> onKeyboardCopy;

    // Takes the button off the panel; it is freed now, or when the use that
    // is running on it (open menu, drop handler) has ended.
    void retire();
    bool isRetired() const { return m_retired; }
    bool inUse() const { return m_uses > 0; }

    // Marks a use of the button for its whole scope.
    class TUse
    {
    public:
        explicit TUse(TDestinationButton *button);
        ~TUse();
        TUse(const TUse &) = delete;
        TUse &operator=(const TUse &) = delete;

    private:
        QPointer<TDestinationButton> m_button;
    };

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void openCardMenu();
    void withMenuOwner(const std::function<void()> &work);
    void updateAccessibleText();
    void applyImage();

    const TImageList *m_images;
    QStringList FPaths;
    QPointer<QMenu> m_menu;
    bool m_allCards = false;
    bool m_retired = false;
    int m_uses = 0;
};
