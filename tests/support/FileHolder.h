#pragma once

#include <QProcess>
#include <QString>

// A separate process that keeps a file open until it is destroyed.
class FileHolder
{
public:
    enum class Mode { Write, Read };

    FileHolder(const QString &path, Mode mode);
    ~FileHolder();
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;

    // True once the child has the file open.
    bool isHolding() const { return m_holding; }

private:
    QProcess m_process;
    bool m_holding = false;
};
