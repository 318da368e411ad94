#pragma once

#include <QString>

#include <memory>

namespace platform {

// The human-readable description of a system service.
class ServiceDescriptions
{
public:
    virtual ~ServiceDescriptions() = default;

    // Opens the service's configuration for writing (makes its folder).
    // False when it cannot be opened (typically without administrator
    // rights) or the name is not a valid service name.
    virtual bool open(const QString &name) = 0;

    // Writes the description. False with an English reason in *error (when
    // error is not null) when the configuration cannot be opened or the
    // description cannot be written.
    virtual bool set(const QString &name, const QString &description, QString *error) = 0;

    // False when the configuration cannot be opened or holds no description.
    virtual bool remove(const QString &name) = 0;

    static std::unique_ptr<ServiceDescriptions> create();
};

} // namespace platform
