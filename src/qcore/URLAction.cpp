#include "qcore/URLAction.h"

#include "platform/Shell.h"

TqcoreURLAction::TqcoreURLAction(QObject *AOwner) : QAction(AOwner)
{
    connect(this, &QAction::triggered, this, [this] { Execute(); });
}

bool TqcoreURLAction::Execute()
{
    platform::Shell::instance().open(FURL, FParams, FWorkFolder, FShow);
    return true;
}
