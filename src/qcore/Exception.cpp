/*
 * Gives an exception's dynamic class name, demangled through the C++ ABI where that header exists,
 * and otherwise the raw type name.
 */
#include "qcore/Exception.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define KAVRELO_HAVE_CXXABI 1
#endif

QString ExceptionClassName(const std::exception &e)
{
    const char *mangled = typeid(e).name();
#ifdef KAVRELO_HAVE_CXXABI
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, so it is released with std::free.
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled)
        return QString::fromUtf8(demangled.get());
#endif
    return QString::fromUtf8(mangled);
}
