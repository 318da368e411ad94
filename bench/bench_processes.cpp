// What the second-instance check costs at start-up: one process list, built
// from /proc with every executable path read, then a lookup by name.
#include "qcore/Utils.h"
#include "qcore/Windows.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

namespace {

template<typename F>
void measure(const char *what, int rounds, F &&body)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        body(i);
    const auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
    std::printf("%-58s %9.1f us/call\n", what, elapsed.count() / rounds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<TProcessList> list;
    TryProcessList(list);
    std::printf("processes visible: %lld\n", static_cast<long long>(list->Count()));

    measure("TryProcessList (names and paths of all processes)", 200, [&](int) { TryProcessList(list); });
    measure("IsProcessLoaded(own executable name)", 200,
            [&](int) { IsProcessLoaded(QCoreApplication::applicationName()); });
    measure("TUtils::NiceSize", 200000, [&](int i) { TUtils::NiceSize(qint64(i) * 7919 * 1024); });
    return 0;
}
