#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace sdpcontainer
{

// Keyword fields of a description: a whole token equal ignoring ASCII case
// (no prefix match), first table entry wins, anything else gives the default.
class KeywordTable
{
   public:
      static bool equalNoCase(std::string_view a, std::string_view b)
      {
         if (a.size() != b.size()) return false;
         for (std::size_t i = 0; i < a.size(); ++i)
         {
            if (lower(a[i]) != lower(b[i])) return false;
         }
         return true;
      }

      template <class E>
      static E parse(std::string_view text, std::initializer_list<std::pair<std::string_view, E>> table, E fallback)
      {
         for (const auto& [keyword, value] : table)
         {
            if (equalNoCase(text, keyword)) return value;
         }
         return fallback;
      }

      // Text form of an enumeration value; empty for a value outside the table.
      template <class E, std::size_t N>
      static std::string_view text(const std::array<std::string_view, N>& forms, E value)
      {
         const auto i = static_cast<std::size_t>(value);
         return i < N ? forms[i] : std::string_view();
      }

   private:
      static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
};

} // namespace sdpcontainer
