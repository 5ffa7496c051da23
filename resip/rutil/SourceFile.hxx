#pragma once

#include <string_view>

namespace resip
{

// The part of a source path after its last '/' or '\\': what log lines and
// exceptions name, so build paths never leak into them.
constexpr std::string_view sourceBaseName(std::string_view path)
{
   const auto cut = path.find_last_of("/\\");
   return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

} // namespace resip
