/*
 * Rewrites the text of a log line before it reaches the sinks. logTextNeedsWork is a cheap test
 * for the three things prepareLogText changes, so a new rewriting step needs its own check there,
 * or lines that need only that step would pass unchanged.
 */
#include "logging/LogText.h"

namespace Orvane {

namespace {
constexpr std::string_view kInlineKey = "inline:";
constexpr std::string_view kRedacted = "<redacted>";
// The backslash too: a written "\\n" must not read like an escaped line break.
constexpr const char* kEscaped = "\r\n\\";

bool isKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}
} // namespace

bool replaceBrandWord(std::string& text, std::string_view replacement)
{
    bool changed = false;
    std::size_t pos = text.find(kBrandWord);
    while (pos != std::string::npos) {
        text.replace(pos, kBrandWord.size(), replacement);
        changed = true;
        // Searching on after the inserted text keeps a replacement that itself contains the brand
        // word from looping forever.
        pos = text.find(kBrandWord, pos + replacement.size());
    }
    return changed;
}

bool escapeLineBreaks(std::string& text)
{
    if (text.find_first_of(kEscaped) == std::string::npos)
        return false;
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    text.swap(out);
    return true;
}

bool redactSecrets(std::string& text)
{
    bool changed = false;
    std::size_t pos = text.find(kInlineKey);
    while (pos != std::string::npos) {
        std::size_t start = pos + kInlineKey.size();
        std::size_t end = start;
        while (end < text.size() && isKeyChar(text[end]))
            ++end;
        // In "inline:AbC=|2^20" the run stops at '|', giving "inline:<redacted>|2^20"; with no key
        // characters the text stays as it is.
        if (end > start) {
            text.replace(start, end - start, kRedacted);
            changed = true;
            end = start + kRedacted.size();
        }
        pos = text.find(kInlineKey, end);
    }
    return changed;
}

bool logTextNeedsWork(std::string_view text, bool substitute)
{
    return text.find_first_of(kEscaped) != std::string_view::npos ||
           text.find(kInlineKey) != std::string_view::npos ||
           (substitute && text.find(kBrandWord) != std::string_view::npos);
}

std::string prepareLogText(std::string text, bool substitute, std::string_view replacement)
{
    // Redaction goes first: a replacement like "My-Phone" inside a key would end the run at '-'
    // and leave the rest of the key. Escaping goes last, so it also covers breaks in the
    // replacement.
    redactSecrets(text);
    if (substitute)
        replaceBrandWord(text, replacement);
    escapeLineBreaks(text);
    return text;
}

} // namespace Orvane
