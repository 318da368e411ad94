/*
 * Points HOME and the XDG data, config and cache variables at folders inside a temporary folder,
 * saving each old value first so the destructor can put it back.
 */
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>

TemporaryHome::TemporaryHome(const QString &downloadsName) : m_downloadsName(downloadsName)
{
    if (!m_dir.isValid())
        return;
    const QList<QPair<QByteArray, QString>> variables{
        {"HOME", path()},
        {"XDG_DATA_HOME", dataHome()},
        {"XDG_CONFIG_HOME", configHome()},
        {"XDG_CACHE_HOME", cacheHome()},
    };
    for (const auto &[name, folder] : variables) {
        // Whether a variable was set is kept apart from its value, so an unset variable is unset
        // again rather than left empty.
        m_saved.append({name, qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())});
        QDir().mkpath(folder);
        qputenv(name.constData(), QFile::encodeName(folder));
    }
    QDir().mkpath(downloads());
    QFile userDirs(configHome() + QStringLiteral("/user-dirs.dirs"));
    if (userDirs.open(QIODevice::WriteOnly))
        userDirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(downloads()) + "\"\n");
}

TemporaryHome::~TemporaryHome()
{
    for (const Saved &saved : m_saved) {
        if (saved.wasSet)
            qputenv(saved.name.constData(), saved.value);
        else
            qunsetenv(saved.name.constData());
    }
}
