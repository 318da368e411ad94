#pragma once

#include "qcore/DateTime.h"

// The wall clock and the one blocking pause of the start-up, behind an
// interface so tests can move time on without waiting.
class IClock
{
public:
    virtual ~IClock() = default;
    virtual TDateTime now() const = 0;
    virtual void sleep(int msecs) = 0;
};

class TSystemClock final : public IClock
{
public:
    TDateTime now() const override;
    void sleep(int msecs) override;
};
