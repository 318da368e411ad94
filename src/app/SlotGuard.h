#pragma once

#include "app/Application.h"

#include <tuple>
#include <utility>

// Qt's signal and event code is not written for exceptions: one must not leave
// a slot. Every handler through which the event loop reaches the program's
// own work (actions and their menus, timers, notification clicks, queued
// calls) is connected through Guarded(): it runs the handler and ends an
// exception right there, showing it through TApplication::reportError (the
// error box) in the words of FailureTextForUser; the program goes on.
//
//   connect(timer, &QTimer::timeout, this, Guarded(this, &TMainForm::onTick));
//   QMetaObject::invokeMethod(this, Guarded([this] { work(); }), Qt::QueuedConnection);

namespace slot_guard_detail {

template<typename F>
struct Signature : Signature<decltype(&F::operator())>
{
};
template<typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const>
{
    using Args = std::tuple<A...>;
};
template<typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)>
{
    using Args = std::tuple<A...>;
};

// The wrapper takes exactly the handler's parameters, so that Qt hands it as
// many of the signal's arguments as the handler wants.
template<typename F, typename... A>
auto wrap(F handler, std::tuple<A...> *)
{
    return [handler = std::move(handler)](A... args) mutable {
        RunAndReport([&] { handler(std::forward<A>(args)...); }, &TApplication::reportError);
    };
}

} // namespace slot_guard_detail

// A lambda or other function object, guarded.
template<typename F>
auto Guarded(F handler)
{
    using Args = typename slot_guard_detail::Signature<F>::Args;
    return slot_guard_detail::wrap(std::move(handler), static_cast<Args *>(nullptr));
}

// A member function of `object`, guarded.
template<typename T, typename R, typename... A>
auto Guarded(T *object, R (T::*method)(A...))
{
    return Guarded([object, method](A... args) { (object->*method)(std::forward<A>(args)...); });
}
