// The network side of instant messages for the host and tests: driver posts that make it post
// what the message module would.
//   post sim.im.text CONTACT TEXT       one online text ("im.biz.u2u.recv.text")
//   post sim.im.burst CONTACT N         N online texts "message 1" .. "message N", one post each
//   post sim.im.quiet CONTACT TEXT      one quiet text ("im.biz.u2u.recv.quiettext")
//   post sim.im.offline CONTACTS PER    PER offline texts from each of CONTACTS contacts
//                                       "offline01" .. in one "im.biz.u2u.recv.offline.allmsgs"
//   post sim.im.subscription N          N subscription messages ("im.biz.subscription_message")
//   post sim.user.config KEY VALUE      the signed-in user's option (IMCU_SetConfig)
//   post sim.im.file CONTACT NAME       the contact offers a file (a new transfer session)
//   post sim.im.folder CONTACT NAME     the same for a folder
//   post sim.im.offlinefile CONTACT NAME SIZE
//                                       the contact left an offline file ("im.biz.u2u.recv.offline_file")
//   post sim.im.picture CONTACT IMAGE   a picture of the contact's chat arrived (the picture event
//                                       named by the contact's GBK bytes in Base64)
//   post sim.contact.change added|deleted|moved|dispname CONTACT [TEXT]
//                                       the contact service reports a change of the contact list
//                                       (dispname: TEXT is the new display name)
//   post sim.im.typing CONTACT          the contact is typing; sim.im.stoptyping: no longer
//   post sim.contact.status CONTACT N   the contact's status is now N
//   post sim.ui.sendto ID               another module asks the main frame window for the send-to
//                                       dialog with ID (window event 5028)
#pragma once

namespace qx::services {
// Subscribes the commands on the default bus (again after a bus reset); done by the login service.
void SubscribeSimImCommands();
}  // namespace qx::services
