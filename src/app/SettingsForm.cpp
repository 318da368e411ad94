#include "app/SettingsForm.h"

#include "app/FocusReturn.h"
#include "app/SlotGuard.h"
#include "qcore/IOUtils.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The design's measures are for 192 dots per inch; Qt scales logical pixels
// (96 dots per inch) to the screen itself.
constexpr int kPadding = 20;
constexpr int kGroupGap = 15;
constexpr int kDescriptionIndent = 15;
constexpr int kButtonsHeight = 50;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kDialogWidth = 560;

QCheckBox *makeCheckBox(QWidget *parent, const char *objectName, const QString &caption,
                        const QString &description = QString())
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setAccessibleName(caption);
    if (!description.isEmpty())
        box->setAccessibleDescription(description);
    return box;
}

QLabel *makeLabel(QWidget *parent, const char *objectName, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAccessibleName(text);
    return label;
}

// Marks a description label: a screen reader hears its text as the
// description of its check box, so the label itself is not offered as a
// label standing alone (which a screen reader reads out when the dialog
// opens, before the first control).
const char *const DescriptionProperty = "kavreloDescriptionOf";

class TDescriptionAccessible : public QAccessibleWidget
{
public:
    explicit TDescriptionAccessible(QWidget *AWidget) : QAccessibleWidget(AWidget, QAccessible::Paragraph) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *DescriptionFactory(const QString &, QObject *AObject)
{
    auto *label = qobject_cast<QLabel *>(AObject);
    if (label && label->property(DescriptionProperty).isValid())
        return new TDescriptionAccessible(label);
    return nullptr;
}

QLabel *makeDescription(QWidget *parent, const char *objectName, const QString &text)
{
    // Marked before anything asks for its accessible interface.
    auto *label = new QLabel(parent);
    label->setProperty(DescriptionProperty, true);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setText(text);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    label->setContentsMargins(kDescriptionIndent, 0, 0, 0);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 22.0 / 24.0);
    label->setFont(font);
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *objectName, const QString &caption,
                        const QString &description)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAccessibleName(caption);
    button->setAccessibleDescription(description);
    return button;
}

} // namespace

QColor TSettingsForm::FocusFrameColor()
{
    return QColor(0x1a, 0x4b, 0x8c);
}

TSettingsForm::TSettingsForm(QWidget *AParent)
    : QDialog(AParent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint)
{
    static const bool descriptionsInstalled = [] {
        QAccessible::installFactory(&DescriptionFactory);
        return true;
    }();
    Q_UNUSED(descriptionsInstalled);
    TFocusReturn::install();
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(QStringLiteral("Kavrelo Viziredova - Inställningar"));
    // A focus frame that stands out from the white dialog (above 3:1): the
    // style's own faint frame is hard to find for a user who sees poorly.
    setStyleSheet(QStringLiteral("QCheckBox, QLabel { border: 2px solid transparent; }"
                                 "QCheckBox:focus, QLabel:focus { border: 2px solid %1; }")
                      .arg(FocusFrameColor().name()));
    setAccessibleName(windowTitle());

    const QString startDescription = QStringLiteral(
        "Aktivera denna funktion om du vill att Kavrelo Viziredova ska starta automatiskt när du loggar in Windows.");
    const QString sortDescription = QStringLiteral(
        "Med anpassningsbar sortering aktiverad kan du sortera böckerna i valfri ordning genom att dra dem upp och "
        "ner i listan med böcker.");
    const QString strictDescription = QStringLiteral(
        "Visa professionella ikoner i programmet. Klicka ur denna för att visa lite mer avslappnade ikoner.");
    const QString ejectDescription = QStringLiteral(
        "Om du kryssar i detta val kommer minneskortet automatiskt matas ut efter böckerna kopierats.");

    edUseWindowsDownloadFolder = makeCheckBox(this, "edUseWindowsDownloadFolder",
                                              QStringLiteral("Använd Windows standardmapp för nedladdningar"));
    lblDownloadTitle = makeLabel(this, "lblDownloadTitle", QStringLiteral("Anpassad nedladdningsmapp"));
    edDownloadFolder = new QLineEdit(this);
    edDownloadFolder->setObjectName(QStringLiteral("edDownloadFolder"));
    edDownloadFolder->setAccessibleName(lblDownloadTitle->text());
    edDownloadFolder->setAccessibleDescription(QStringLiteral("Mappens fullständiga sökväg"));
    lblDownloadTitle->setBuddy(edDownloadFolder);
    btnBrowseDownloadFolder = makeButton(this, "btnBrowseDownloadFolder", QStringLiteral("Bläddra..."),
                                         QStringLiteral("Välj den anpassade nedladdningsmappen"));

    edStartWithWindows = makeCheckBox(this, "edStartWithWindows", QStringLiteral("Starta med Windows"),
                                      startDescription);
    QLabel *lblStartWithWindowsDescription =
        makeDescription(this, "lblStartWithWindowsDescription", startDescription);
    edUseCustomSorting = makeCheckBox(this, "edUseCustomSorting",
                                      QStringLiteral("Använd anpassningsbar sortering"), sortDescription);
    QLabel *lblCustomSortDescription = makeDescription(this, "cxLabelblCustomSortDescription", sortDescription);
    edStrictLook = makeCheckBox(this, "edStrictLook", QStringLiteral("Använd professionella ikoner"),
                                strictDescription);
    QLabel *lblStrictIconsDescription = makeDescription(this, "lblStrictIconsDescription", strictDescription);
    edAutoEject = makeCheckBox(this, "edAutoEject",
                               QStringLiteral("Mata automatiskt ut minneskortet efter kopiering"), ejectDescription);
    QLabel *lblAutoEjectDescription = makeDescription(this, "lblAutoEjectDescription", ejectDescription);

    auto *pnlIdentity = new QWidget(this);
    pnlIdentity->setObjectName(QStringLiteral("pnlIdentity"));
    QLabel *lblSerialTitle = makeLabel(pnlIdentity, "lblSerialTitle", QStringLiteral("Serienr:"));
    lblSerialNo = makeLabel(pnlIdentity, "lblSerialNo", QString());
    // Reachable from the keyboard, so the number can be read out and copied.
    lblSerialNo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lblSerialNo->setFocusPolicy(Qt::StrongFocus);
    lblSerialTitle->setBuddy(lblSerialNo);
    QLabel *lblVersionTitle = makeLabel(pnlIdentity, "lblVersionTitle", QStringLiteral("Version:"));
    lblVersion = makeLabel(pnlIdentity, "lblVersion", QString());
    lblVersion->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lblVersion->setFocusPolicy(Qt::StrongFocus);
    lblVersionTitle->setBuddy(lblVersion);
    auto *identityLayout = new QGridLayout(pnlIdentity);
    identityLayout->setContentsMargins(0, 0, 0, 0);
    identityLayout->addWidget(lblSerialTitle, 0, 0);
    identityLayout->addWidget(lblSerialNo, 0, 1);
    identityLayout->addWidget(lblVersionTitle, 1, 0);
    identityLayout->addWidget(lblVersion, 1, 1);
    identityLayout->setColumnStretch(1, 1);

    btnOk = makeButton(this, "btnOk", QStringLiteral("OK"), QStringLiteral("Spara inställningarna och stäng"));
    btnCancel = makeButton(this, "btnCancel", QStringLiteral("Avbryt"),
                           QStringLiteral("Stäng utan att spara ändringarna"));
    btnOk->setDefault(true);
    for (QPushButton *button : {btnOk, btnCancel})
        button->setMinimumSize(kButtonWidth, kButtonHeight);

    auto *pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setFixedHeight(kButtonsHeight);
    auto *separator = new QFrame(pnlButtons);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(kPadding, 0, kPadding, 0);
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnOk);
    buttonRow->addWidget(btnCancel);
    auto *buttonsLayout = new QVBoxLayout(pnlButtons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->addWidget(separator);
    buttonsLayout->addStretch(1);
    buttonsLayout->addLayout(buttonRow);
    buttonsLayout->addStretch(1);

    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(edDownloadFolder, 1);
    folderRow->addWidget(btnBrowseDownloadFolder);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(kPadding, kPadding, kPadding, 0);
    content->setSpacing(0);
    content->addWidget(edUseWindowsDownloadFolder);
    content->addSpacing(kGroupGap / 2);
    content->addWidget(lblDownloadTitle);
    content->addLayout(folderRow);
    const std::pair<QCheckBox *, QLabel *> groups[] = {
        {edStartWithWindows, lblStartWithWindowsDescription},
        {edUseCustomSorting, lblCustomSortDescription},
        {edStrictLook, lblStrictIconsDescription},
        {edAutoEject, lblAutoEjectDescription},
    };
    for (const auto &[box, description] : groups) {
        content->addSpacing(kGroupGap);
        content->addWidget(box);
        content->addWidget(description);
    }
    content->addStretch(1);
    content->addSpacing(kGroupGap);
    content->addWidget(pnlIdentity);
    content->addSpacing(kGroupGap);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(content);
    outer->addWidget(pnlButtons);

    setTabOrder(edUseWindowsDownloadFolder, edDownloadFolder);
    setTabOrder(edDownloadFolder, btnBrowseDownloadFolder);
    setTabOrder(btnBrowseDownloadFolder, edStartWithWindows);
    setTabOrder(edStartWithWindows, edUseCustomSorting);
    setTabOrder(edUseCustomSorting, edStrictLook);
    setTabOrder(edStrictLook, edAutoEject);
    setTabOrder(edAutoEject, lblSerialNo);
    setTabOrder(lblSerialNo, lblVersion);
    setTabOrder(lblVersion, btnOk);
    setTabOrder(btnOk, btnCancel);

    connect(btnOk, &QPushButton::clicked, this, Guarded(this, &TSettingsForm::actOkExecute));
    connect(btnCancel, &QPushButton::clicked, this, &TSettingsForm::actCancelExecute);
    connect(btnBrowseDownloadFolder, &QPushButton::clicked, this, Guarded(this, &TSettingsForm::doBrowseDownloadFolder));
    connect(edUseWindowsDownloadFolder, &QCheckBox::toggled, this, &TSettingsForm::alSettingsUpdate);

    const int height = heightForWidth(kDialogWidth);
    setFixedSize(kDialogWidth, height > 0 ? height : sizeHint().height());
    alSettingsUpdate();
}

void TSettingsForm::doFillControls(const TSettings &ASettings)
{
    edAutoEject->setChecked(ASettings.FAutoEject);
    edDownloadFolder->setText(ASettings.FCustomDownloadFolder);
    edStartWithWindows->setChecked(ASettings.FStartWithWindows);
    edStrictLook->setChecked(ASettings.FStrictLook);
    edUseCustomSorting->setChecked(ASettings.FUseCustomSorting);
    edUseWindowsDownloadFolder->setChecked(ASettings.FUseWindowsDownloadFolder);
    lblSerialNo->setText(ASettings.FSerialNo.toString(QUuid::WithBraces).toUpper());
    lblVersion->setText(FileVersion(true));
    // A screen reader says the title label (the value's buddy) before the
    // value: the value's own name is the value alone.
    lblSerialNo->setAccessibleName(lblSerialNo->text());
    lblVersion->setAccessibleName(lblVersion->text());
    alSettingsUpdate();
}

void TSettingsForm::doApplyControls(TSettings &ASettings) const
{
    ASettings.setAutoEject(edAutoEject->isChecked());
    ASettings.setCustomDownloadFolder(typedFolder());
    ASettings.setStartWithWindows(edStartWithWindows->isChecked());
    ASettings.setStrictLook(edStrictLook->isChecked());
    ASettings.setUseCustomSorting(edUseCustomSorting->isChecked());
    ASettings.setUseWindowsDownloadFolder(edUseWindowsDownloadFolder->isChecked());
}

void TSettingsForm::ShowModal(TSettings &ASettings)
{
    doFillControls(ASettings);
    if (exec() != QDialog::Accepted)
        return;
    doApplyControls(ASettings);
    ASettings.SaveSettings(QString());
}

QString TSettingsForm::MissingFolderText(const QString &AFolder)
{
    if (AFolder.trimmed().isEmpty())
        return QStringLiteral("Ange en nedladdningsmapp.");
    return QStringLiteral("Mappen %1 finns inte. Ange en mapp som finns.").arg(QDir::toNativeSeparators(AFolder));
}

QString TSettingsForm::typedFolder() const
{
    return edDownloadFolder->text().trimmed();
}

void TSettingsForm::actOkExecute()
{
    // The folder the program would read its books from must exist: a
    // mistyped one is told here, while it can be mended, and OK stays.
    const bool custom = !edUseWindowsDownloadFolder->isChecked();
    const QString folder =
        custom ? TSettings::ExpandFolder(typedFolder()) : TSettings::SystemDownloadFolder();
    if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), MissingFolderText(folder), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("msgMissingFolder"));
        box.exec();
        QWidget *mend = custom ? static_cast<QWidget *>(edDownloadFolder) : edUseWindowsDownloadFolder;
        mend->setFocus(Qt::OtherFocusReason);
        if (custom)
            edDownloadFolder->selectAll();
        return;
    }
    accept();
}

void TSettingsForm::actCancelExecute()
{
    reject();
}

void TSettingsForm::alSettingsUpdate()
{
    const bool custom = !edUseWindowsDownloadFolder->isChecked();
    // While the standard folder is in use the custom folder cannot be
    // changed, but it stays readable and in the tab order (read-only rather
    // than disabled), and the check box says which folder is in use, so that
    // a screen reader user hears it.
    edDownloadFolder->setReadOnly(!custom);
    QPalette pal = edDownloadFolder->palette();
    pal.setBrush(QPalette::Base, custom ? palette().brush(QPalette::Base) : palette().brush(QPalette::Window));
    edDownloadFolder->setPalette(pal);
    edDownloadFolder->setAccessibleDescription(
        custom ? QStringLiteral("Mappens fullständiga sökväg")
               : QStringLiteral("Används inte medan Windows standardmapp för nedladdningar är vald"));
    btnBrowseDownloadFolder->setEnabled(custom);
    lblDownloadTitle->setEnabled(custom);
    edUseWindowsDownloadFolder->setAccessibleDescription(
        QStringLiteral("Mappen som används: %1")
            .arg(custom ? edDownloadFolder->text() : TSettings::SystemDownloadFolder()));
}

void TSettingsForm::doBrowseDownloadFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, lblDownloadTitle->text(),
                                                             edDownloadFolder->text());
    // The chooser gone, this dialog takes the keyboard back itself: the
    // window system does not always make it the active window again, and a
    // screen reader speaks nothing of a dialog that is not. A folder chosen
    // is heard in the folder field; after Esc the focus stays on Bläddra...
    QWidget *focus = btnBrowseDownloadFolder;
    if (!folder.isEmpty()) {
        edDownloadFolder->setText(QDir::cleanPath(folder));
        focus = edDownloadFolder;
    }
    activateWindow();
    // Where the window system leaves the keyboard with this dialog but no
    // window of the program active (a folder typed with its completion
    // list open), the dialog is made the active one here.
    if (!QApplication::activeWindow())
        QApplication::setActiveWindow(this);
    focus->setFocus(Qt::OtherFocusReason);
    // Spoken once the window system has made the dialog active, and the
    // chooser's Return held down presses nothing here.
    TFocusReturn::afterChooser(this);
}
