#include "resip/dum/InviteSessionHandler.hxx"

using namespace resip;

// Log texts index by the reason, so the order is part of the interface.
static_assert(InviteSessionHandler::Error == 0 && InviteSessionHandler::Timeout == 1 &&
              InviteSessionHandler::Replaced == 2 && InviteSessionHandler::LocalBye == 3 &&
              InviteSessionHandler::RemoteBye == 4 && InviteSessionHandler::LocalCancel == 5 &&
              InviteSessionHandler::RemoteCancel == 6 && InviteSessionHandler::Rejected == 7 &&
              InviteSessionHandler::Referred == 8);
