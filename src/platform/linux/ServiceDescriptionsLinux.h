#pragma once

#include "platform/ServiceDescriptions.h"

namespace platform {

// A systemd drop-in: <root>/<name>.service.d/description.conf holding
// [Unit] Description=…, where root is normally /etc/systemd/system.
class ServiceDescriptionsLinux : public ServiceDescriptions
{
public:
    explicit ServiceDescriptionsLinux(const QString &unitRoot);

    bool open(const QString &name) override;
    bool set(const QString &name, const QString &description, QString *error) override;
    bool remove(const QString &name) override;

    QString dropInPath(const QString &name) const;

private:
    QString m_root;
};

} // namespace platform
