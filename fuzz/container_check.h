// What the container fuzz targets (fuzz_rfc3558, fuzz_qcp, fuzz_raw, fuzz_iso) check
// on every input: the input is a whole file, handed to that container's
// reader from memory.
//
//  1. Read through a stream that holds the whole input (in_avail() is the
//     rest of the file, as on a file stream). The reader may throw only the
//     errors its constructor documents, and nothing once it is made. Every
//     packet is a valid decoder packet that zeEVRCDecProcess accepts,
//     consuming exactly its length; it starts at a frame of the input and
//     carries that frame's payload bytes; offsets increase. Damage lies
//     within the input, its message is one line, its lostAudio flag fits its
//     kind; a quarter-rate frame is delivered as a blank packet with damage
//     at its offset; nothing is delivered behind damage that ends the
//     stream. The reader never holds more than its window: the bytes it has
//     pulled from the stream exceed the bytes it consumed by at most
//     2 * ByteSource::kWindow, after the open and after every packet (the
//     3GPP2 reader seeks instead: the stream seeks like a file). A finished
//     reader stays finished.
//  2. The container's own rules: RFC 3558 storage files and raw streams are
//     walked by a model written here from the frame table, and packets and
//     damage must equal the model's; a QCP reading keeps its packets inside
//     the data chunk, back to back for variable rate, all of the chunk
//     delivered unless damage says audio was lost, and its header record
//     agrees with the damage; a 3GPP2 reading reads an EVRC track, keeps its
//     box, brand, track and damage records bounded, and delivers no more
//     packets than the file's bytes can hold (samples that overlap or
//     counts a header claims cannot make it read without end).
//  3. The same input through a stream that trickles it in pieces of varying
//     size, with nothing buffered ahead (as on a pipe): the reading must be
//     the same.
//  4. Detection by content over the same bytes (openReader without a forced
//     container): it agrees with detectContainer on the first window, picks
//     a container only for what starts like one, and the reading it opens
//     passes that container's checks; when it picks the target's own
//     container, the reading equals the forced one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeevrc/io/packet.h"

namespace zeevrc::fuzz {

// Runs every check above on one input read as `container`; aborts with a
// message on the first that fails.
void checkContainerInput(io::Container container, const std::uint8_t* data, std::size_t size);

}  // namespace zeevrc::fuzz
