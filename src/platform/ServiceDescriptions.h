#pragma once

#include <QString>

#include <memory>

namespace platform {

// The human-readable description of a system service.
class ServiceDescriptions
{
public:
    virtual ~ServiceDescriptions() = default;

    // False when the service's configuration cannot be opened for writing
    // (typically without administrator rights) or the name is not a valid
    // service name. Throws std::runtime_error when the folder could be opened
    // but writing the description failed.
    virtual bool set(const QString &name, const QString &description) = 0;

    // False when the configuration cannot be opened or holds no description.
    virtual bool remove(const QString &name) = 0;

    static std::unique_ptr<ServiceDescriptions> create();
};

} // namespace platform
