#pragma once

#include <QAction>
#include <QString>

// An action that opens a web address, document, folder or program with the
// desktop when triggered. Menus and tool bars share it like any QAction.
class TqcoreURLAction : public QAction
{
    Q_OBJECT
    Q_PROPERTY(QString URL READ URL WRITE setURL)
    Q_PROPERTY(QString Param READ Param WRITE setParam)
    Q_PROPERTY(QString WorkFolder READ WorkFolder WRITE setWorkFolder)
    Q_PROPERTY(bool Show READ Show WRITE setShow)

public:
    explicit TqcoreURLAction(QObject *AOwner = nullptr);

    const QString &URL() const { return FURL; }
    void setURL(const QString &AValue) { FURL = AValue; }
    // Parameters handed over with URL when it names a program.
    const QString &Param() const { return FParams; }
    void setParam(const QString &AValue) { FParams = AValue; }
    // The working folder; empty: the current folder.
    const QString &WorkFolder() const { return FWorkFolder; }
    void setWorkFolder(const QString &AValue) { FWorkFolder = AValue; }
    // False asks for the target to start hidden.
    bool Show() const { return FShow; }
    void setShow(bool AValue) { FShow = AValue; }

    // Opens URL with the desktop. Always true: whether it could be opened is
    // not known. Does not consult isEnabled(); triggering a disabled action
    // does nothing, as for any QAction.
    bool Execute();

private:
    QString FURL;
    QString FParams;
    QString FWorkFolder;
    bool FShow = true;
};
