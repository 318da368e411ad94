#include "app/ImageList.h"

#include <QFile>

static void initShellResources()
{
    // Resources of a static library are registered only when asked for.
    Q_INIT_RESOURCE(shell);
}

void InitAppResources()
{
    static const bool done = (initShellResources(), true);
    Q_UNUSED(done);
}

TImageList::TImageList(int size, QObject *parent) : QObject(parent), m_size(size) {}

QIcon TImageList::icon(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images.at(index) : QIcon();
}

void TImageList::assign(int size, const TImageList &source)
{
    m_size = size;
    m_images = source.m_images;
    emit changed();
}

void TImageList::add(const QIcon &image)
{
    m_images.append(image);
    emit changed();
}

void TImageList::loadSet(TImageList &list, bool strict)
{
    InitAppResources();
    const QString folder = strict ? QStringLiteral(":/icons/strict/") : QStringLiteral(":/icons/leisure/");
    const int count = strict ? 14 : 13;
    list.m_images.clear();
    for (int i = 0; i < count; ++i)
        list.m_images.append(QIcon(folder + QStringLiteral("%1.svg").arg(i, 2, 10, QLatin1Char('0'))));
    emit list.changed();
}

int IconSizeForScale(int scalePercent)
{
    // Windows reports only the steps 100, 120, 125, ... 500; a Linux screen
    // may give any value, so each step covers the values up to the next one.
    if (scalePercent >= 250)
        return 128;
    if (scalePercent >= 225)
        return 96;
    if (scalePercent >= 160)
        return 64;
    return 32;
}
