#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QSize>

// A list of images addressed by index, drawn at one size. The tool bar, the
// actions, the menus and the card buttons take their pictures from the
// working list `ilTools`; changed() tells them to fetch them again.
class TImageList : public QObject
{
    Q_OBJECT

public:
    explicit TImageList(int size = 48, QObject *parent = nullptr);

    int count() const { return m_images.size(); }
    // An empty icon for an index the list does not hold.
    QIcon icon(int index) const;
    QSize size() const { return QSize(m_size, m_size); }

    // Empties the list, sets the size and takes all images of source.
    void assign(int size, const TImageList &source);
    void add(const QIcon &image);

    // One of the two designed sets, read from the program's resources:
    // the professional set (14 images) or the relaxed set (13 images).
    static void loadSet(TImageList &list, bool strict);

signals:
    void changed();

private:
    QList<QIcon> m_images;
    int m_size;
};

// The tool icon size in pixels for a display scale in percent.
int IconSizeForScale(int scalePercent);

// Registers the program's pictures (icons, splash picture); safe to call often.
void InitAppResources();
