#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// A home folder of the test's own. While the object lives, HOME and the XDG
// data, config and cache folders point into a fresh temporary folder, and the
// user's download folder (XDG user dirs) is a folder in it; the variables are
// put back as they were when it goes. The folders exist from the start:
//   <path>            HOME
//   <path>/data       XDG_DATA_HOME (QStandardPaths::GenericDataLocation)
//   <path>/config     XDG_CONFIG_HOME
//   <path>/cache      XDG_CACHE_HOME
//   <path>/<downloadsName>  QStandardPaths::DownloadLocation
class TemporaryHome
{
public:
    explicit TemporaryHome(const QString &downloadsName = QStringLiteral("Downloads"));
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    // False when the temporary folder could not be made; nothing is changed then.
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    QString dataHome() const { return filePath(QStringLiteral("data")); }
    QString configHome() const { return filePath(QStringLiteral("config")); }
    QString cacheHome() const { return filePath(QStringLiteral("cache")); }
    QString downloads() const { return filePath(m_downloadsName); }

private:
    struct Saved
    {
        QByteArray name;
        bool wasSet = false;
        QByteArray value;
    };

    QTemporaryDir m_dir;
    QString m_downloadsName;
    QList<Saved> m_saved;
};
