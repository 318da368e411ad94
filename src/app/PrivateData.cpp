/*
 * Both functions go through the shared platform::PrivateFiles instance and turn its error text
 * into an exception or a log entry.
 */
#include "app/PrivateData.h"

#include "platform/PrivateFiles.h"
#include "qcore/Exception.h"
#include "qcore/Log.h"

void MakePrivateFolder(const QString &AFolder)
{
    QString error;
    if (!platform::PrivateFiles::instance().makeFolder(AFolder, &error))
        throw Exception(error);
}

void KeepFilePrivate(const QString &AFileName, const QString &AWhat)
{
    platform::PrivateFiles &files = platform::PrivateFiles::instance();
    // A file already closed to group and others returns here without a log entry.
    if (!files.isOpenToOthers(AFileName))
        return;
    QString error;
    if (files.restrict(AFileName, &error))
        Logger->Send(TLogLevel::Warning, AWhat + QStringLiteral(" was open to other users, its mode is now 0600"),
                     TVariant(AFileName));
    else
        Logger->Send(TLogLevel::Error, AWhat + QStringLiteral(" is open to other users and stays so"),
                     TVariant(error));
}
