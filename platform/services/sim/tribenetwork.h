// The network side of tribes for the host and tests: driver posts that make it post what the tribe
// modules would (the tribe is named by its id; the suffix of a tribe message's name is the id as
// Base64 of its GBK bytes; packets travel as a tree whose "data" is their bytes in Base64).
//   post sim.tribe.msg TRIBE SENDER TEXT     a tribe message ("im.biz.tribe.imntftribemsg.<id>",
//                                            a tree {"contactid", "msgs"})
//   post sim.tribe.quiet TRIBE SENDER TEXT   a quiet one ("im.biz.tribe.imntftribemsgquiet.<id>",
//                                            the message vector)
//   post sim.tribe.join TRIBE REQUESTER TEXT someone asks to join ("im.biz.tribe.imntfaskjointribe.<id>")
//   post sim.tribe.rsp NAME CODE TRIBE [TEXT] the result of the user's own request, NAME one of
//                                            imrspvisittribe, imrspaskjointribe, imrspexamaskjointribe,
//                                            imrspquittribe, imrspclosetribe
//   post sim.tribe.sys TRIBE KIND XML        a tribe system message of one entry, KIND its code as one
//                                            character ("B") or a number ("0x42")
//   post sim.tribe.billboard                 the tribe billboard changed
//   post sim.store.list                      prints the message-box service's messages
//   post sim.contact.addfriend CONTACT TEXT  the contact asks to be added: the request goes into the
//                                            store, then "im.biz.ui.notifyaddfrdmsg"
#pragma once

namespace qx::services {
// Subscribes the commands on the default bus (again after a bus reset); done by the login service.
void SubscribeSimTribeCommands();
}  // namespace qx::services
