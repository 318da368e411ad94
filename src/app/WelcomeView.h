#pragma once

#include <QWidget>

class QStackedLayout;
class QTextBrowser;
class QWebEngineView;

// The welcome view that fills the book area while there are no books: the
// maker's web page about the program, loaded again every time the view is
// shown. The browser is made the first time the view shows, since it is
// heavy; without the embedded browser (or when the page cannot be loaded)
// a short local welcome text stands in.
class TWelcomeView : public QWidget
{
    Q_OBJECT

public:
    TWelcomeView(const QString &address, bool embedBrowser, QWidget *parent = nullptr);
    ~TWelcomeView() override;

    QWebEngineView *Browser() const { return m_browser; }
    bool showsLocalText() const;
    // How many times the view has asked for its page.
    int navigations() const { return m_navigations; }

public slots:
    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showLocalText();

    QString m_address;
    bool m_embedBrowser;
    int m_navigations = 0;
    QStackedLayout *m_stack = nullptr;
    QTextBrowser *m_localText = nullptr;
    QWebEngineView *m_browser = nullptr;
};
