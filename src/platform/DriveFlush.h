#pragma once

#include <QString>

#include <memory>

namespace platform {

// Writes a card's pending data to the medium, so that pulling it out after a
// copy loses nothing.
class DriveFlush
{
public:
    virtual ~DriveFlush() = default;

    // Flushes the file system that holds the path (any path on the card).
    // Returns false when that fails; callers ignore failures.
    virtual bool flush(const QString &pathOnCard) = 0;

    static std::unique_ptr<DriveFlush> create();
};

} // namespace platform
