/*
 * Removes a dying handler's pending messages through the queue manager.
 */
#include "orvn_rtc/messagehandler.h"

#include "orvn_rtc/messagequeuemanager.h"

namespace orvn_rtc {

MessageHandler::~MessageHandler() { MessageQueueManager::clearHandler(this); }

}  // namespace orvn_rtc
