/*
 * Names the Handle<T> types under which sessions, subscriptions, registrations, publications and
 * single requests are passed around, so that code can store and hand on a handle without including
 * the header of the class behind it.
 */
#pragma once

#include "resip/dum/Handle.hxx"

namespace resip
{

// Declarations are enough here, since naming Handle<T> in an alias does not instantiate it;
// calling into the object needs the full class.
class AppDialog;
class AppDialogSet;
class ClientInviteSession;
class ClientOutOfDialogReq;
class ClientPagerMessage;
class ClientPublication;
class ClientRegistration;
class ClientSubscription;
class InviteSession;
class ServerInviteSession;
class ServerOutOfDialogReq;
class ServerPagerMessage;
class ServerSubscription;

using AppDialogHandle = Handle<AppDialog>;
using AppDialogSetHandle = Handle<AppDialogSet>;
using InviteSessionHandle = Handle<InviteSession>;
using ClientInviteSessionHandle = Handle<ClientInviteSession>;
using ServerInviteSessionHandle = Handle<ServerInviteSession>;
using ClientRegistrationHandle = Handle<ClientRegistration>;
using ClientSubscriptionHandle = Handle<ClientSubscription>;
using ServerSubscriptionHandle = Handle<ServerSubscription>;
using ClientPublicationHandle = Handle<ClientPublication>;
using ClientPagerMessageHandle = Handle<ClientPagerMessage>;
using ServerPagerMessageHandle = Handle<ServerPagerMessage>;
using ClientOutOfDialogReqHandle = Handle<ClientOutOfDialogReq>;
using ServerOutOfDialogReqHandle = Handle<ServerOutOfDialogReq>;

} // namespace resip
