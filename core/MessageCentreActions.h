// What the message centre does with pending add-friend requests and unread tribe messages when
// the user acts on them from a list of pending items.
#pragma once
#include "platform/base/cstring.h"

// Shows the contact's pending request to the user, then drops it from the pending ones
// (message-box service operations 26 and 23). Nothing without the service.
void OpenAddFriendMsg(const CString& contactId);
// OpenAddFriendMsg for every pending request.
void OpenAllAddFriendMsgs();
// Opens the chat of every tribe with unread messages.
void OpenAllTribeMsgs();
