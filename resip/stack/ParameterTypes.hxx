#pragma once

#include "resip/rutil/Data.hxx"

#include <string_view>

namespace resip
{

// Parameter tags: x.param(p_tag), x.exists(p_tag), x.remove(p_tag). The tag
// type decides what param() gives:
//  DataParameter    text (Data&; created empty when absent)
//  QuotedParameter  text, written as a quoted-string when created by us
//  UInt32Parameter  a number (p_rport without a value reads as 0)
//  ExistsParameter  a flag: param() on a non-const object sets it
class ParamBase
{
   public:
      constexpr explicit ParamBase(std::string_view name) : mName(name) {}
      Data name() const { return Data(mName); }
      std::string_view view() const { return mName; }

   private:
      std::string_view mName;
};

class DataParameter : public ParamBase
{
   public:
      using ParamBase::ParamBase;
};

class QuotedParameter : public ParamBase
{
   public:
      using ParamBase::ParamBase;
};

class UInt32Parameter : public ParamBase
{
   public:
      using ParamBase::ParamBase;
};

class ExistsParameter : public ParamBase
{
   public:
      using ParamBase::ParamBase;
};

// Any other parameter, by name (a token).
class ExtensionParameter : public DataParameter
{
   public:
      explicit ExtensionParameter(const Data& name) : DataParameter(std::string_view()), mOwned(name)
      {
         static_cast<DataParameter&>(*this) = DataParameter(mOwned.view());
      }
      ExtensionParameter(const ExtensionParameter& other) : ExtensionParameter(other.mOwned) {}
      ExtensionParameter& operator=(const ExtensionParameter&) = delete;

   private:
      Data mOwned;
};

// Header and URI parameters.
inline constexpr DataParameter p_tag{"tag"};
inline constexpr DataParameter p_branch{"branch"};
inline constexpr DataParameter p_received{"received"};
inline constexpr UInt32Parameter p_rport{"rport"};
inline constexpr DataParameter p_transport{"transport"};
inline constexpr DataParameter p_maddr{"maddr"};
inline constexpr UInt32Parameter p_ttl{"ttl"};
inline constexpr DataParameter p_user{"user"};
inline constexpr DataParameter p_method{"method"};
inline constexpr DataParameter p_rinstance{"rinstance"};
inline constexpr ExistsParameter p_lr{"lr"};
inline constexpr UInt32Parameter p_expires{"expires"};
inline constexpr DataParameter p_q{"q"};
inline constexpr DataParameter p_toTag{"to-tag"};
inline constexpr DataParameter p_fromTag{"from-tag"};
inline constexpr ExistsParameter p_earlyOnly{"early-only"};
inline constexpr DataParameter p_localTag{"local-tag"};
inline constexpr DataParameter p_remoteTag{"remote-tag"};
inline constexpr DataParameter p_id{"id"};
inline constexpr DataParameter p_reason{"reason"};
inline constexpr UInt32Parameter p_retryAfter{"retry-after"};
inline constexpr UInt32Parameter p_duration{"duration"};
inline constexpr DataParameter p_refresher{"refresher"};
inline constexpr QuotedParameter p_instance{"+sip.instance"};
inline constexpr UInt32Parameter p_regid{"reg-id"};
inline constexpr DataParameter p_handling{"handling"};
inline constexpr DataParameter p_charset{"charset"};
inline constexpr DataParameter p_boundary{"boundary"};

// Digest challenge and credentials parameters.
inline constexpr QuotedParameter p_realm{"realm"};
inline constexpr QuotedParameter p_nonce{"nonce"};
inline constexpr QuotedParameter p_opaque{"opaque"};
inline constexpr QuotedParameter p_domain{"domain"};
inline constexpr DataParameter p_algorithm{"algorithm"};
inline constexpr DataParameter p_stale{"stale"};
// Quoted in challenges ("auth,auth-int"), a bare token in credentials: a qop
// created by param() is a token; use params().setQuoted for a challenge.
inline constexpr DataParameter p_qop{"qop"};
inline constexpr QuotedParameter p_username{"username"};
inline constexpr QuotedParameter p_uri{"uri"};
inline constexpr QuotedParameter p_response{"response"};
inline constexpr QuotedParameter p_cnonce{"cnonce"};
inline constexpr DataParameter p_nc{"nc"};

} // namespace resip
