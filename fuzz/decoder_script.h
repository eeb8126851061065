// The input language of the `decoder` fuzz target: a script of calls on the
// public C API, read from arbitrary bytes. The fuzz target reads it; the
// corpus generator writes it. Any byte string is a valid script: a read past
// the end yields zero bytes.
//
//   byte 0        number of instances - 1 (low two bits): 1 to 4 instances
//   then, until the input ends, one command after another:
//   command byte  c: instance (c >> 4) modulo the instance count;
//                 kind c & 0x0F:
//     0 ... 9     PROCESS
//     10, 11      SET
//     12, 13      GET
//     14          RECREATE: Uninit the instance and Init a fresh one
//     15          NULLCALL: one more byte; even: Init(NULL), odd: Uninit(NULL)
//
//   PROCESS  flags byte f, then in this order:
//     [absent]      if f & kAbsentArgument: one byte, modulo 6: which argument
//                   is passed absent (0 handle, 1 input record, 2 output
//                   record, 3 input buffer, 4 output buffer, 5 none)
//     [input arg]   input length mode f & 7:
//                     0 ... 3, 7  the packet length of the rate (exact)
//                     4           one byte b: b modulo the packet length (short)
//                     5           one byte b: packet length + 1 + b (the host
//                                 holds more bytes than the packet)
//                     6           four bytes, little endian: any 32-bit length
//     [output arg]  output length mode (f >> 3) & 3:
//                     0           320
//                     1           one byte b: 320 + b
//                     2           two bytes, little endian: 0 ... 65535
//                     3           four bytes, little endian: any 32-bit length
//     rate byte, then the payload: packet length - 1 bytes (none for a rate
//                   byte the interface rejects)
//     f & kMisalignedOutput  the output buffer starts at an odd address
//     f & kNoFormat          the AudioFormat record is passed absent
//
//   SET  selector byte s, [identifier: four bytes if s & 3 == 3], value: four
//        bytes, little endian. Identifier: s & 3 of 0 or 1 the postfilter
//        switch; 2 ZE_PID_SAMPLE_RATE if s & 4, else ZE_PID_CHANNELS; 3 any.
//        s & 0x80: the handle is passed absent.
//   GET  selector byte s, [identifier as for SET]. s & 0x40: valueOut absent;
//        s & 0x80: the handle is passed absent.
#pragma once

#include <cstdint>
#include <vector>

#include "zeEVRCDec.h"

namespace zeevrc::fuzz {

enum class Command : std::uint8_t {
    kProcess = 0,
    kSet = 10,
    kGet = 12,
    kRecreate = 14,
    kNullCall = 15,
};

[[nodiscard]] constexpr Command commandKind(std::uint8_t c) noexcept {
    const int kind = c & 0x0F;
    if (kind <= 9) {
        return Command::kProcess;
    }
    if (kind <= 11) {
        return Command::kSet;
    }
    if (kind <= 13) {
        return Command::kGet;
    }
    return static_cast<Command>(kind);
}

// PROCESS flags.
inline constexpr std::uint8_t kInputLengthMask = 0x07;
inline constexpr std::uint8_t kInputExact = 0;
inline constexpr std::uint8_t kInputShort = 4;
inline constexpr std::uint8_t kInputLonger = 5;
inline constexpr std::uint8_t kInputAny = 6;
inline constexpr int kOutputModeShift = 3;
inline constexpr std::uint8_t kOutputExact = 0;
inline constexpr std::uint8_t kOutputLarger = 1;
inline constexpr std::uint8_t kOutputAny16 = 2;
inline constexpr std::uint8_t kOutputAny32 = 3;
inline constexpr std::uint8_t kMisalignedOutput = 0x20;
inline constexpr std::uint8_t kNoFormat = 0x40;
inline constexpr std::uint8_t kAbsentArgument = 0x80;

enum class Absent : std::uint8_t {
    kHandle = 0,
    kInputRecord = 1,
    kOutputRecord = 2,
    kInputBuffer = 3,
    kOutputBuffer = 4,
    kNone = 5,
};

// SET / GET selector bits.
inline constexpr std::uint8_t kIdMask = 0x03;
inline constexpr std::uint8_t kIdFixedInfo = 2;  // channels or sample rate
inline constexpr std::uint8_t kIdAny = 3;
inline constexpr std::uint8_t kIdSampleRate = 0x04;
inline constexpr std::uint8_t kNoValueOut = 0x40;
inline constexpr std::uint8_t kNoHandle = 0x80;

// Writes scripts (used by the corpus generator and by tests).
class ScriptWriter {
public:
    explicit ScriptWriter(int instances) { bytes_.push_back(static_cast<std::uint8_t>((instances - 1) & 3)); }

    // A packet decoded with exact lengths and valid records.
    void process(const std::vector<std::uint8_t>& packet, int instance = 0) {
        processWith(packet, instance, kInputExact, {}, kOutputExact, {}, 0, Absent::kNone);
    }

    // Any PROCESS: inputArg and outputArg are the bytes of the chosen modes.
    void processWith(const std::vector<std::uint8_t>& packet, int instance, std::uint8_t inputMode,
                     const std::vector<std::uint8_t>& inputArg, std::uint8_t outputMode,
                     const std::vector<std::uint8_t>& outputArg, std::uint8_t extraFlags, Absent absent) {
        command(instance, Command::kProcess);
        std::uint8_t flags = static_cast<std::uint8_t>(inputMode | (outputMode << kOutputModeShift) | extraFlags);
        if (absent != Absent::kNone) {
            flags = static_cast<std::uint8_t>(flags | kAbsentArgument);
        }
        bytes_.push_back(flags);
        if (absent != Absent::kNone) {
            bytes_.push_back(static_cast<std::uint8_t>(absent));
        }
        append(inputArg);
        append(outputArg);
        append(packet);
    }

    void set(std::uint32_t paramId, std::int32_t value, int instance = 0, bool noHandle = false) {
        command(instance, Command::kSet);
        selector(paramId, noHandle ? kNoHandle : 0);
        le32(static_cast<std::uint32_t>(value));
    }

    void get(std::uint32_t paramId, int instance = 0, bool noValueOut = false, bool noHandle = false) {
        command(instance, Command::kGet);
        selector(paramId,
                 static_cast<std::uint8_t>((noValueOut ? kNoValueOut : 0) | (noHandle ? kNoHandle : 0)));
    }

    void recreate(int instance) { command(instance, Command::kRecreate); }

    void nullInit() {
        command(0, Command::kNullCall);
        bytes_.push_back(0);
    }
    void nullUninit() {
        command(0, Command::kNullCall);
        bytes_.push_back(1);
    }

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    static std::vector<std::uint8_t> le(std::uint32_t v, int count) {
        std::vector<std::uint8_t> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return out;
    }

private:
    void command(int instance, Command kind) {
        bytes_.push_back(static_cast<std::uint8_t>(((instance & 0x0F) << 4) | static_cast<std::uint8_t>(kind)));
    }
    void selector(std::uint32_t paramId, std::uint8_t extra) {
        if (paramId == ZE_PID_EVRC_POSTFILTER) {
            bytes_.push_back(extra);
        } else if (paramId == ZE_PID_CHANNELS) {
            bytes_.push_back(static_cast<std::uint8_t>(extra | kIdFixedInfo));
        } else if (paramId == ZE_PID_SAMPLE_RATE) {
            bytes_.push_back(static_cast<std::uint8_t>(extra | kIdFixedInfo | kIdSampleRate));
        } else {
            bytes_.push_back(static_cast<std::uint8_t>(extra | kIdAny));
            le32(paramId);
        }
    }
    void le32(std::uint32_t v) { append(le(v, 4)); }
    void append(const std::vector<std::uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace zeevrc::fuzz
