/*
 * Wires the action's triggered signal to Execute, which hands URL, parameters, folder and show
 * flag to the platform shell.
 */
#include "qcore/URLAction.h"

#include "platform/Shell.h"
#include "qcore/PlatformServices.h"

TqcoreURLAction::TqcoreURLAction(QObject *AOwner) : QAction(AOwner)
{
    connect(this, &QAction::triggered, this, [this] { Execute(); });
}

bool TqcoreURLAction::Execute()
{
    PlatformServices().shell->open(FURL, FParams, FWorkFolder, FShow);
    return true;
}
