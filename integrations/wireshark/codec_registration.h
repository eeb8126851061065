// Registration of the plugin's codecs with Wireshark (plugin.cpp).
#pragma once

namespace zeevrc::wireshark {

// Registers the codecs "EVRC" (interleaved/bundled), "EVRC0" (header-free)
// and "EVRC1" (compact bundled), and the same names in lower case, with
// libwsutil's codec table, which codecs_init() must have made. False when a
// name was taken already.
bool registerCodecs();

}  // namespace zeevrc::wireshark
