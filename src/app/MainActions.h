#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QWidget;
class TImageList;
class TqcoreURLAction;

// The main window's action list `alMain`: every command of the window, with
// its caption, hint, shortcut, category and image index. Tool buttons, menus
// and card buttons show these actions; their handlers live on the window.
class TMainActions : public QObject
{
    Q_OBJECT

public:
    explicit TMainActions(QWidget *window);

    QAction *actGo = nullptr;
    QAction *actSelectAll = nullptr;
    QAction *actUnselectAll = nullptr;
    QAction *actOpenDownloadFolder = nullptr;
    QAction *actDeleteBook = nullptr;
    QAction *actCopyHere = nullptr;
    QAction *actDeleteAll = nullptr;
    QAction *actOpenInExplorer = nullptr;
    QAction *actRestore = nullptr;
    QAction *actQuit = nullptr;
    QAction *actHelp = nullptr;
    QAction *actSettings = nullptr;
    QAction *actEject = nullptr;
    TqcoreURLAction *actLegimus = nullptr;
    TqcoreURLAction *actMTM = nullptr;
    TqcoreURLAction *actKavrelo = nullptr;
    QAction *actCopyToClipboard = nullptr;
    QAction *actTogglePreview = nullptr;
    QAction *actCopyToBucket = nullptr;

    // In the order of the list.
    QList<QAction *> all() const { return m_all; }

    // The category ("Sources", "Destinations", "URLs" or empty) and image index (-1: none).
    static QString category(const QAction *action);
    static int imageIndex(const QAction *action);
    // The hint followed by the shortcut, as a screen reader should hear it.
    static QString spokenDescription(const QAction *action);

    // Gives every action its picture from the working image list.
    void applyImages(const TImageList &images);

private:
    QAction *make(const QString &name, const QString &caption, const QString &hint,
                  const QString &shortcut, const QString &category, int image);
    TqcoreURLAction *makeLink(const QString &name, const QString &caption, int image);
    QAction *setUp(QAction *action, const QString &name, const QString &hint, const QString &shortcut,
                   const QString &category, int image);

    QWidget *m_window;
    QList<QAction *> m_all;
};
