// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include <Lingo/lingo.h>

namespace Ostrel {

inline constexpr char translationDomain[] = "libostrel6";

// A user-visible text of the library, translated, with %1, %2, ... replaced by `arguments`.
// The catalogue template is extracted from the calls of lingo() and lingoc().
template<typename... Arguments>
QString lingo(const char *source, const Arguments &...arguments)
{
    return Lingo::text(translationDomain, nullptr, source, arguments...);
}

// As lingo(), for a text whose translation depends on `context`.
template<typename... Arguments>
QString lingoc(const char *context, const char *source, const Arguments &...arguments)
{
    return Lingo::text(translationDomain, context, source, arguments...);
}

} // namespace Ostrel
