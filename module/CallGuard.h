#pragma once
// The wall between C++ and the host: nothing thrown inside the library may
// reach a C caller's frames, so every exported body runs through these.

#include <exception>

namespace Orvane {

// Logs "<where> exception: <what>" (or "<where> unknown exception") at level 4.
void logCaughtException(const char* where, const char* what) noexcept;

// Runs body and returns its result; on any exception logs it and returns
// onException.
template <class Result, class Body>
Result guarded(const char* where, Result onException, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        logCaughtException(where, e.what());
    } catch (...) {
        logCaughtException(where, nullptr);
    }
    return onException;
}

template <class Body>
void guardedVoid(const char* where, Body&& body) noexcept
{
    try {
        body();
    } catch (const std::exception& e) {
        logCaughtException(where, e.what());
    } catch (...) {
        logCaughtException(where, nullptr);
    }
}

} // namespace Orvane
