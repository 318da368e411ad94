#pragma once

#include "app/MainForm.h"

#include <memory>

// The real implementations behind the main window's services, as the
// program uses them. Owns what it makes; lives as long as the window.
class TAppServices
{
public:
    TAppServices();
    ~TAppServices();

    TMainFormServices forMainForm() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
