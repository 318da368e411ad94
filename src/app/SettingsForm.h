#pragma once

#include <QColor>
#include <QDialog>

#include "app/Settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings dialog. ShowModal fills it from a settings record, runs it
// modally and, on OK only, writes the edited values back and saves them.
class TSettingsForm : public QDialog
{
    Q_OBJECT

public:
    explicit TSettingsForm(QWidget *AParent = nullptr);

    void ShowModal(TSettings &ASettings);

    // The two halves of ShowModal around the modal run.
    void doFillControls(const TSettings &ASettings);
    void doApplyControls(TSettings &ASettings) const;

public slots:
    void actOkExecute();
    void actCancelExecute();
    // The enabling rule: the custom folder can be changed only while the
    // system Downloads folder is not used; it stays readable meanwhile.
    void alSettingsUpdate();

    // The colour of the frame round the focused check box or text.
    static QColor FocusFrameColor();
    // What OK says when the download folder it would use does not exist.
    static QString MissingFolderText(const QString &AFolder);

private slots:
    void doBrowseDownloadFolder();

private:
    // The custom folder as typed, without the blanks around it: what OK
    // checks is what is saved.
    QString typedFolder() const;

    QCheckBox *edUseWindowsDownloadFolder = nullptr;
    QLabel *lblDownloadTitle = nullptr;
    QLineEdit *edDownloadFolder = nullptr;
    QPushButton *btnBrowseDownloadFolder = nullptr;
    QCheckBox *edStartWithWindows = nullptr;
    QCheckBox *edUseCustomSorting = nullptr;
    QCheckBox *edStrictLook = nullptr;
    QCheckBox *edAutoEject = nullptr;
    QLabel *lblSerialNo = nullptr;
    QLabel *lblVersion = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
};
