#pragma once

#include <QByteArray>
#include <QWidget>

#include <functional>
#include <memory>

class QProcess;
class QStackedLayout;
class QTextBrowser;
class TBrowserArea;

namespace platform {
class ForeignWindow;
}

// The welcome view that fills the book area while there are no books: the
// maker's web page about the program, loaded again every time the view is
// shown. The page is shown by the browser program KavreloWelcome, started
// when the view shows and ended when it hides, so the browser engine's
// memory (some 200 MB) is held only while the page can be seen, and the main
// program never loads the engine at all. On X11 the browser's window is
// placed inside the view; until the page has loaded, when it cannot be
// loaded, where windows of other programs cannot be placed inside ours
// (Wayland), or when the browser is switched off, a short local welcome text
// stands in.
class TWelcomeView : public QWidget
{
    Q_OBJECT

public:
    // `openUrl` opens a link the user followed off the page's site in the
    // user's own browser.
    TWelcomeView(const QString &address, bool embedBrowser, std::function<void(const QString &)> openUrl,
                 QWidget *parent = nullptr);
    ~TWelcomeView() override;

    // The running browser program, or null while none runs.
    QProcess *Browser() const { return m_browser; }
    bool showsLocalText() const;
    // How many times the view has asked for its page.
    int navigations() const { return m_navigations; }

    // The most text blocks, and the most links, that the reading of a page
    // holds: the rest of a longer page is left out.
    static constexpr int MaxReadingParts = 300;

    // The browser program: KavreloWelcome beside the running program, or in
    // the installed program's libexec folder.
    static QString DefaultBrowserProgram();
    void setBrowserProgram(const QString &path) { m_browserProgram = path; }

public slots:
    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startBrowser();
    void stopBrowser();
    void readBrowser();
    void showLocalText();
    void tellBrowser(const QByteArray &line);
    void openElsewhere(const QByteArray &address);
    // The page's text and links (the browser's "content"), for the keyboard
    // and the screen reader.
    void showReading(const QByteArray &json);
    QByteArray areaSize() const;

    QString m_address;
    bool m_embedBrowser;
    std::function<void(const QString &)> m_openUrl;
    QString m_browserProgram;
    int m_navigations = 0;
    QStackedLayout *m_stack = nullptr;
    QTextBrowser *m_localText = nullptr;
    TBrowserArea *m_area = nullptr;
    QProcess *m_browser = nullptr;
    QByteArray m_output;
    // The page's "content" that the reading shows.
    QByteArray m_reading;
    // The user followed a link of the reading: the next reading is read from its top.
    bool m_followed = false;
    std::unique_ptr<platform::ForeignWindow> m_foreignWindow;
};
