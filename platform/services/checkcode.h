// The login stand-in's "checkcode" challenge: the server shows a picture of characters that the
// person has to type before the password counts. A picture's characters are printed on the
// console ("sim: check code for ACCOUNT: CHARS"), as the person would read them off the picture;
// they follow a fixed sequence per run (K7PM, W3XR, H9TD, B4NQ, ...), so a demo script can type them.
#pragma once
#include <string>

namespace qx::services {

}  // namespace qx::services
