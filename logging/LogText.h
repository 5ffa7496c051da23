#pragma once

#include <string>
#include <string_view>

namespace Orvane {

// The product word that the host's brand name replaces in every line.
inline constexpr std::string_view kBrandWord = "Orvane";

// Replaces every "Orvane" (case-sensitive) by the replacement, left to right, continuing after each
// inserted replacement. Returns whether anything changed.
bool replaceBrandWord(std::string& text, std::string_view replacement);

// Writes CR and LF as the two characters "\r" and "\n", so outside text can never split a line of the
// log file or forge one, and a backslash as "\\", so a written "\n" stays apart from a real break.
bool escapeLineBreaks(std::string& text);

// Replaces the SRTP key material after every "inline:" (an SDES crypto attribute) by "<redacted>",
// keeping tag, suite, lifetime and MKI. Lines that carry SDP or whole SIP messages would otherwise put
// the master keys of a call into the log file.
bool redactSecrets(std::string& text);

// The text of one log line as it goes to the sinks: secrets redacted, brand substituted when armed,
// line breaks escaped.
std::string prepareLogText(std::string text, bool substitute, std::string_view replacement);

// Whether a line text needs prepareLogText at all (the common case does not, and is not copied).
bool logTextNeedsWork(std::string_view text, bool substitute);

} // namespace Orvane
