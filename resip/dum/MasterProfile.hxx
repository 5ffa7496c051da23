#pragma once

#include "resip/dum/UserProfile.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/HeaderTypes.hxx"
#include "resip/stack/MethodTypes.hxx"
#include "resip/stack/Mime.hxx"
#include "resip/stack/Token.hxx"

#include <map>
#include <set>
#include <vector>

namespace resip
{

// The dialog-usage manager's own profile: what it supports and advertises
// (Allow, Accept, Supported, Accept-Language) and how strictly it checks
// incoming requests. The lists keep the order they were filled in and hold
// each entry once.
class MasterProfile : public UserProfile
{
   public:
      // How outgoing INVITEs treat reliable provisional responses (100rel).
      enum ReliableProvisionalMode
      {
         Never = 0,
         Supported = 2  // listed in Supported; received ones are PRACKed, never required
      };

      struct Settings
      {
            std::map<MethodTypes, std::vector<Mime>> supportedMimeTypes;
            std::vector<MethodTypes> supportedMethods;
            std::vector<Token> supportedOptionTags;
            std::vector<Data> supportedSchemes;
            std::vector<Token> supportedLanguages;
            std::set<Headers::Type> advertisedCapabilities;
            bool validateContent = true;
            bool validateContentLanguage = true;
            bool validateAccept = true;
            int uacReliableProvisionalMode = Never;

            friend bool operator==(const Settings&, const Settings&) = default;
      };

      // Supports INVITE, ACK, CANCEL, OPTIONS and BYE with application/sdp
      // bodies, the schemes sip and sips, and advertises nothing.
      MasterProfile();
      MasterProfile(const MasterProfile&) = default;
      MasterProfile& operator=(const MasterProfile&) = default;
      ~MasterProfile() override;

      const Settings& masterSettings() const { return mMaster; }

      void addSupportedMimeType(MethodTypes method, const Mime& mime);
      bool isMimeTypeSupported(MethodTypes method, const Mime& mime) const;
      // In the order added; empty for a method without types.
      const std::vector<Mime>& getSupportedMimeTypes(MethodTypes method) const;
      void clearSupportedMimeTypes() { mMaster.supportedMimeTypes.clear(); }
      void clearSupportedMimeTypes(MethodTypes method) { mMaster.supportedMimeTypes.erase(method); }

      void addSupportedMethod(MethodTypes method);
      bool isMethodSupported(MethodTypes method) const;
      const std::vector<MethodTypes>& getSupportedMethods() const { return mMaster.supportedMethods; }
      void clearSupportedMethods() { mMaster.supportedMethods.clear(); }

      void addSupportedOptionTag(const Token& tag);
      bool isOptionTagSupported(const Token& tag) const;
      const std::vector<Token>& getSupportedOptionTags() const { return mMaster.supportedOptionTags; }
      void clearSupportedOptionTags() { mMaster.supportedOptionTags.clear(); }

      // Request-URI schemes, compared ignoring case. A scheme is letters,
      // digits, '+', '-' and '.', starting with a letter; anything else
      // throws ParseException.
      void addSupportedScheme(const Data& scheme);
      bool isSchemeSupported(const Data& scheme) const;
      const std::vector<Data>& getSupportedSchemes() const { return mMaster.supportedSchemes; }
      void clearSupportedSchemes() { mMaster.supportedSchemes.clear(); }

      void addSupportedLanguage(const Token& language);
      bool isLanguageSupported(const Token& language) const;
      const std::vector<Token>& getSupportedLanguages() const { return mMaster.supportedLanguages; }
      void clearSupportedLanguages() { mMaster.supportedLanguages.clear(); }

      // Headers (Allow, Supported ...) that requests and answers carry.
      void addAdvertisedCapability(Headers::Type header) { mMaster.advertisedCapabilities.insert(header); }
      bool isAdvertisedCapability(Headers::Type header) const
      {
         return mMaster.advertisedCapabilities.count(header) != 0;
      }
      void clearAdvertisedCapabilities() { mMaster.advertisedCapabilities.clear(); }

      // Refuse requests whose body type, body language or Accept we do not support.
      bool& validateContentEnabled() { return mMaster.validateContent; }
      bool validateContentEnabled() const { return mMaster.validateContent; }
      bool& validateContentLanguageEnabled() { return mMaster.validateContentLanguage; }
      bool validateContentLanguageEnabled() const { return mMaster.validateContentLanguage; }
      bool& validateAcceptEnabled() { return mMaster.validateAccept; }
      bool validateAcceptEnabled() const { return mMaster.validateAccept; }

      // Supported (2) or Never; any value other than 2 means Never.
      void setUacReliableProvisionalMode(int mode) { mMaster.uacReliableProvisionalMode = mode; }
      int getUacReliableProvisionalMode() const { return mMaster.uacReliableProvisionalMode; }

   private:
      Settings mMaster;
};

} // namespace resip
