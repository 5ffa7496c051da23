/*
 * Edits a peer's SDP in place, one media line after another, so that codecs the letter lists leave
 * out are gone. It first counts the disabled codecs of a line and then decides whether to refuse
 * the line or shorten its codec list.
 */
#include "recon/RemoteCodecFilter.hxx"

#include "recon/MediaSettings.hxx"

#include "logging/Logger.h"

#include <algorithm>
#include <string_view>

namespace recon
{

bool RemoteCodecFilter::isCodecDisabled(const std::string& letters, const resip::Data& name)
{
   if (letters.empty()) return false;
   for (char letter : letters)
   {
      if (name.isEqualNoCase(resip::Data(MediaSettings::codecNameOfLetter(letter)))) return false;
   }
   return true;
}

void RemoteCodecFilter::filter(resip::SdpContents& body, const std::string& audioCodecs,
                               const std::string& videoCodecs, bool videoRequested, bool hasPeerConnection)
{
   for (auto& medium : body.session().media())
   {
      const bool audio = medium.name() == "audio";
      if (!audio && !videoRequested && !hasPeerConnection)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "Set video port to 0 as video disabled for this call");
         medium.setPort(0);
         continue;
      }
      const std::string& letters = audio ? audioCodecs : videoCodecs;
      auto& codecs = medium.codecs();
      const auto disabled = static_cast<std::size_t>(std::count_if(
         codecs.begin(), codecs.end(), [&](const auto& c) { return isCodecDisabled(letters, c.getName()); }));
      // With letters "AF", a line offering opus, PCMU and G729 has 1 of 3 disabled and loses G729.
      // A line offering G729 alone has 1 of 1 disabled and is refused. A line without codecs is
      // refused too.
      if (codecs.empty() || disabled == codecs.size())
      {
         if (!audio) ORVN_STACK_LOG(Orvane::LogLevel::Info, "Set video port to 0 as there is no video codecs enabled");
         medium.setPort(0);
      }
      else if (disabled > 0)
      {
         codecs.remove_if([&](const auto& c) { return isCodecDisabled(letters, c.getName()); });
      }
   }
}

} // namespace recon
