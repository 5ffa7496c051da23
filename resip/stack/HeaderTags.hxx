/*
 * Ties each known header to its C++ value type at compile time, and offers the same mapping for a
 * header type known only at run time. A tag is an empty constant whose type carries everything:
 * code taking one reads its Type, Value and type members and needs nothing from the object itself.
 * Code that holds just a Headers::Type goes through withHeaderValueType(), whose switch repeats
 * the pairing by hand. A new header therefore needs both a tag and a case, with the same value
 * type in each.
 */
#pragma once

#include "resip/stack/Auth.hxx"
#include "resip/stack/CSeqCategory.hxx"
#include "resip/stack/CallId.hxx"
#include "resip/stack/HeaderTypes.hxx"
#include "resip/stack/Mime.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/ParserContainer.hxx"
#include "resip/stack/RAckCategory.hxx"
#include "resip/stack/StringCategory.hxx"
#include "resip/stack/Token.hxx"
#include "resip/stack/UInt32Category.hxx"
#include "resip/stack/Via.hxx"
#include "resip/stack/WarningCategory.hxx"

namespace resip
{

// Header tags: msg.header(h_To) gives a NameAddr&, msg.header(h_Vias) a
// ParserContainer<Via>& ... The tag fixes the header and its value type.
template <class T, Headers::Type Ty>
struct SingleHeader
{
      using Type = T;
      using Value = T;
      // A compile-time constant, so a template given the tag can select the header without a
      // run-time lookup by name.
      static constexpr Headers::Type type = Ty;
};

// For headers that may hold several values. Type is the container and Value one element, whereas
// in SingleHeader the two are the same; generic code can use Value for the element type with
// either kind of tag.
template <class T, Headers::Type Ty>
struct MultiHeader
{
      using Type = ParserContainer<T>;
      using Value = T;
      static constexpr Headers::Type type = Ty;
};

// The start line is not a header and has no Headers::Type, so these two tags are distinct plain
// types without the members of the header tags. Being different types, they can select different
// overloads.
struct RequestLineType
{
};
struct StatusLineType
{
};
// As inline constants, these and the tags below can be defined in a header that many sources
// include and still be one object each.
inline constexpr RequestLineType h_RequestLine{};
inline constexpr StatusLineType h_StatusLine{};

using NameAddrs = ParserContainer<NameAddr>;
using Vias = ParserContainer<Via>;
using Tokens = ParserContainer<Token>;
using Mimes = ParserContainer<Mime>;
using Auths = ParserContainer<Auth>;
using WarningCategories = ParserContainer<WarningCategory>;
using StringCategories = ParserContainer<StringCategory>;

// A plural name marks a MultiHeader in most cases, but h_WWWAuthenticates and h_AllowEvents show
// that the template, not the spelling, decides what the caller gets.
inline constexpr MultiHeader<Via, Headers::Via> h_Vias{};
inline constexpr SingleHeader<NameAddr, Headers::From> h_From{};
inline constexpr SingleHeader<NameAddr, Headers::To> h_To{};
// Both spellings have exactly the same type, so they reach the same header and no overload can
// tell them apart.
inline constexpr SingleHeader<CallId, Headers::CallID> h_CallId{};
inline constexpr SingleHeader<CallId, Headers::CallID> h_CallID{};
inline constexpr SingleHeader<CSeqCategory, Headers::CSeq> h_CSeq{};
inline constexpr MultiHeader<NameAddr, Headers::Contact> h_Contacts{};
inline constexpr MultiHeader<NameAddr, Headers::Route> h_Routes{};
inline constexpr MultiHeader<NameAddr, Headers::RecordRoute> h_RecordRoutes{};
inline constexpr SingleHeader<NameAddr, Headers::ReferTo> h_ReferTo{};
inline constexpr SingleHeader<NameAddr, Headers::ReferredBy> h_ReferredBy{};
inline constexpr SingleHeader<Token, Headers::ReferSub> h_ReferSub{};
// Replaces and Target-Dialog values start with a call id followed by the dialog's tags as
// parameters, hence the same value type as Call-ID.
inline constexpr SingleHeader<CallId, Headers::Replaces> h_Replaces{};
inline constexpr SingleHeader<CallId, Headers::TargetDialog> h_TargetDialog{};
inline constexpr SingleHeader<Token, Headers::Event> h_Event{};
inline constexpr MultiHeader<Token, Headers::AllowEvents> h_AllowEvents{};
inline constexpr SingleHeader<Token, Headers::SubscriptionState> h_SubscriptionState{};
// A message can carry several challenges or credentials, for example one for each realm or
// algorithm, so all four authentication headers are containers.
inline constexpr MultiHeader<Auth, Headers::WWWAuthenticate> h_WWWAuthenticates{};
inline constexpr MultiHeader<Auth, Headers::ProxyAuthenticate> h_ProxyAuthenticates{};
inline constexpr MultiHeader<Auth, Headers::Authorization> h_Authorizations{};
inline constexpr MultiHeader<Auth, Headers::ProxyAuthorization> h_ProxyAuthorizations{};
inline constexpr SingleHeader<UInt32Category, Headers::Expires> h_Expires{};
inline constexpr SingleHeader<UInt32Category, Headers::MinExpires> h_MinExpires{};
inline constexpr SingleHeader<UInt32Category, Headers::MinSE> h_MinSE{};
inline constexpr SingleHeader<UInt32Category, Headers::MaxForwards> h_MaxForwards{};
inline constexpr SingleHeader<UInt32Category, Headers::ContentLength> h_ContentLength{};
inline constexpr SingleHeader<UInt32Category, Headers::RSeq> h_RSeq{};
inline constexpr SingleHeader<UInt32Category, Headers::RetryAfter> h_RetryAfter{};
inline constexpr SingleHeader<UInt32Category, Headers::SessionExpires> h_SessionExpires{};
inline constexpr SingleHeader<RAckCategory, Headers::RAck> h_RAck{};
// One body has one type, while Accept lists several; both use Mime as the value type.
inline constexpr SingleHeader<Mime, Headers::ContentType> h_ContentType{};
inline constexpr MultiHeader<Mime, Headers::Accept> h_Accepts{};
inline constexpr MultiHeader<Token, Headers::Allow> h_Allows{};
inline constexpr MultiHeader<Token, Headers::Supported> h_Supporteds{};
inline constexpr MultiHeader<Token, Headers::Require> h_Requires{};
inline constexpr MultiHeader<Token, Headers::ProxyRequire> h_ProxyRequires{};
inline constexpr MultiHeader<Token, Headers::Unsupported> h_Unsupporteds{};
inline constexpr MultiHeader<Token, Headers::AcceptLanguage> h_AcceptLanguages{};
inline constexpr MultiHeader<Token, Headers::AcceptEncoding> h_AcceptEncodings{};
inline constexpr MultiHeader<Token, Headers::ContentEncoding> h_ContentEncodings{};
inline constexpr MultiHeader<Token, Headers::ContentLanguage> h_ContentLanguages{};
inline constexpr SingleHeader<Token, Headers::ContentDisposition> h_ContentDisposition{};
inline constexpr SingleHeader<StringCategory, Headers::UserAgent> h_UserAgent{};
inline constexpr SingleHeader<StringCategory, Headers::Server> h_Server{};
inline constexpr SingleHeader<StringCategory, Headers::Subject> h_Subject{};
inline constexpr SingleHeader<StringCategory, Headers::Organization> h_Organization{};
// Kept as text like the other StringCategory headers; the tag gives no calendar value.
inline constexpr SingleHeader<StringCategory, Headers::Date> h_Date{};
inline constexpr MultiHeader<WarningCategory, Headers::Warning> h_Warnings{};

// Runs f.template operator()<T>() with the value type T of a known header
// type (the same type its tag uses); false for UNKNOWN.
template <class F>
bool withHeaderValueType(Headers::Type type, F&& f)
{
   // The cases give the element type, not the container: Via and Contact yield Via and NameAddr,
   // just as their Value does, so a caller that needs to know whether a header is single or
   // multiple must find that out elsewhere. Each branch is compiled whatever the run-time type is,
   // so f must accept every value type named here. What f returns is dropped; true only says that
   // it was called.
   switch (type)
   {
      case Headers::Via: f.template operator()<Via>(); return true;
      case Headers::From:
      case Headers::To:
      case Headers::Contact:
      case Headers::Route:
      case Headers::RecordRoute:
      case Headers::ReferTo:
      case Headers::ReferredBy: f.template operator()<NameAddr>(); return true;
      case Headers::CallID:
      case Headers::Replaces:
      case Headers::TargetDialog: f.template operator()<CallId>(); return true;
      case Headers::CSeq: f.template operator()<CSeqCategory>(); return true;
      // Single and multiple headers share a case when their value type is the same: Event is a
      // SingleHeader and Allow-Events a MultiHeader, yet both run f with Token.
      case Headers::ReferSub:
      case Headers::Event:
      case Headers::AllowEvents:
      case Headers::SubscriptionState:
      case Headers::Allow:
      case Headers::Supported:
      case Headers::Require:
      case Headers::ProxyRequire:
      case Headers::Unsupported:
      case Headers::AcceptLanguage:
      case Headers::AcceptEncoding:
      case Headers::ContentEncoding:
      case Headers::ContentLanguage:
      case Headers::ContentDisposition: f.template operator()<Token>(); return true;
      case Headers::WWWAuthenticate:
      case Headers::ProxyAuthenticate:
      case Headers::Authorization:
      case Headers::ProxyAuthorization: f.template operator()<Auth>(); return true;
      case Headers::Expires:
      case Headers::MinExpires:
      case Headers::MinSE:
      case Headers::MaxForwards:
      case Headers::ContentLength:
      case Headers::RSeq:
      case Headers::RetryAfter:
      case Headers::SessionExpires: f.template operator()<UInt32Category>(); return true;
      case Headers::RAck: f.template operator()<RAckCategory>(); return true;
      case Headers::ContentType:
      case Headers::Accept: f.template operator()<Mime>(); return true;
      case Headers::UserAgent:
      case Headers::Server:
      case Headers::Subject:
      case Headers::Organization:
      case Headers::Date: f.template operator()<StringCategory>(); return true;
      case Headers::Warning: f.template operator()<WarningCategory>(); return true;
      // Reached by UNKNOWN and by any value without a case, such as MAX_HEADERS; f is not called.
      // A header type added without a case would also end up here, with no compile error from this
      // switch.
      default: return false;
   }
}

} // namespace resip
